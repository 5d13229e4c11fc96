// The containers' texts: the first byte picks list, map, grid, stack, queue or priority queue; the
// rest is read into a new container, written back out (so what was read is walked), and destroyed.
#include "fuzz/FuzzBuiltins.h"
#include "kit/RuntimeState.h"

namespace {
struct Kind {
    const char* create;
    const char* read;
    const char* write;
    const char* destroy;
};
const Kind kKinds[] = {
    {"ds_list_create", "ds_list_read", "ds_list_write", "ds_list_destroy"},
    {"ds_map_create", "ds_map_read", "ds_map_write", "ds_map_destroy"},
    {"ds_grid_create", "ds_grid_read", "ds_grid_write", "ds_grid_destroy"},
    {"ds_stack_create", "ds_stack_read", "ds_stack_write", "ds_stack_destroy"},
    {"ds_queue_create", "ds_queue_read", "ds_queue_write", "ds_queue_destroy"},
    {"ds_priority_create", "ds_priority_read", "ds_priority_write", "ds_priority_destroy"},
};
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::StartHostGame("fuzz_ds_text");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > (1u << 20)) return -1;
    const Kind& kind = kKinds[data[0] % (sizeof kKinds / sizeof kKinds[0])];
    const std::string text = fuzz::Text(data + 1, size - 1);
    kit::ResetErrorState();
    fuzz::Guarded([&] {
        using fuzz::Value;
        const Value id = kind.create == std::string("ds_grid_create") ? fuzz::Call(kind.create, {2.0, 2.0})
                                                                       : fuzz::Call(kind.create);
        fuzz::Call(kind.read, {id, text});
        fuzz::Call(kind.write, {id});
        fuzz::Call(kind.destroy, {id});
    });
    kit::ResetContainers();
    return 0;
}
