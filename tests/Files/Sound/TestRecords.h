// Records a test makes on its own, freed the one way every record is (Guard_Destroy).
#pragma once
#include <memory>

#include "Files/Code/Code_Guard.h"

namespace audiotest {

struct DestroyRecord {
    void operator()(GuardedRecord* record) const { Guard_Destroy(record); }
};
template <class T>
using Record = std::unique_ptr<T, DestroyRecord>;
template <class T>
Record<T> MakeRecord() {
    return Record<T>(new T);
}

}  // namespace audiotest
