// JSON texts: json_decode into maps and lists (encoded again, then destroyed) and json_parse into
// structs and arrays (stringified again).
#include "Platform/GC.h"
#include "fuzz/FuzzBuiltins.h"
#include "kit/RuntimeState.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::StartHostGame("fuzz_json");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1u << 20)) return -1;
    const std::string text = fuzz::Text(data, size);
    kit::ResetErrorState();
    fuzz::Guarded([&] {
        const fuzz::Value map = fuzz::Call("json_decode", {text});
        if (map.Real() >= 0) {
            fuzz::Call("json_encode", {map});
            fuzz::Call("ds_map_destroy", {map});
        }
    });
    fuzz::Guarded([&] {
        const fuzz::Value parsed = fuzz::Call("json_parse", {text});
        fuzz::Call("json_stringify", {parsed});
    });
    kit::ResetContainers();
    GC_CollectAllAndDispose();
    return 0;
}
