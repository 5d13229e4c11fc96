// The ds_* built-ins: registration of the whole family in its fixed order, and the entry points of
// the precision, stack, queue, list and priority built-ins.
#pragma once
#include <cstdint>

#include "Files/Code/Code_Args.h"

class CInstance;

// A container index or a position argument, read in place when it is a plain real in range (as PZGI32
// reads it), else through the whole conversion. Always inline: the ds built-ins are compiled in one
// large batch of sources, where the inliner's growth budget can run out and leave PZGI32 a call on
// every ds_list_find_value (about 5 % of ds_list's time).
__attribute__((always_inline)) inline int32_t Ds_ArgIndex(const RValue* args, int32_t index) {
    const RValue& arg = args[index];
    if (arg.kind == KIND_REAL && arg.val > -2147483649.0 && arg.val < 2147483648.0) return (int32_t)arg.val;
    return PZGI32_Converted(args, index);
}

// Registers the 136 ds_* built-ins in their fixed order.
void Function_Data_Structures_Init();

#define DS_BUILTIN(name) void name(RValue* result, CInstance* self, CInstance* other, int32_t argc, RValue* args)

DS_BUILTIN(ds_set_precision);
DS_BUILTIN(ds_exists);

DS_BUILTIN(ds_stack_create);
DS_BUILTIN(ds_stack_destroy);
DS_BUILTIN(ds_stack_clear);
DS_BUILTIN(ds_stack_copy);
DS_BUILTIN(ds_stack_size);
DS_BUILTIN(ds_stack_empty);
DS_BUILTIN(ds_stack_push);
DS_BUILTIN(ds_stack_pop);
DS_BUILTIN(ds_stack_top);
DS_BUILTIN(ds_stack_write);
DS_BUILTIN(ds_stack_read);

DS_BUILTIN(ds_queue_create);
DS_BUILTIN(ds_queue_destroy);
DS_BUILTIN(ds_queue_clear);
DS_BUILTIN(ds_queue_copy);
DS_BUILTIN(ds_queue_size);
DS_BUILTIN(ds_queue_empty);
DS_BUILTIN(ds_queue_enqueue);
DS_BUILTIN(ds_queue_dequeue);
DS_BUILTIN(ds_queue_head);
DS_BUILTIN(ds_queue_tail);
DS_BUILTIN(ds_queue_write);
DS_BUILTIN(ds_queue_read);

DS_BUILTIN(ds_list_create);
DS_BUILTIN(ds_list_destroy);
DS_BUILTIN(ds_list_clear);
DS_BUILTIN(ds_list_copy);
DS_BUILTIN(ds_list_size);
DS_BUILTIN(ds_list_empty);
DS_BUILTIN(ds_list_add);
DS_BUILTIN(ds_list_insert);
DS_BUILTIN(ds_list_replace);
DS_BUILTIN(ds_list_delete);
DS_BUILTIN(ds_list_find_index);
DS_BUILTIN(ds_list_find_value);
DS_BUILTIN(ds_list_is_map);
DS_BUILTIN(ds_list_is_list);
DS_BUILTIN(ds_list_mark_as_list);
DS_BUILTIN(ds_list_mark_as_map);
DS_BUILTIN(ds_list_sort);
DS_BUILTIN(ds_list_shuffle);
DS_BUILTIN(ds_list_write);
DS_BUILTIN(ds_list_read);
DS_BUILTIN(ds_list_set);
DS_BUILTIN(ds_list_set_post);
DS_BUILTIN(ds_list_set_pre);

DS_BUILTIN(ds_priority_create);
DS_BUILTIN(ds_priority_destroy);
DS_BUILTIN(ds_priority_clear);
DS_BUILTIN(ds_priority_copy);
DS_BUILTIN(ds_priority_size);
DS_BUILTIN(ds_priority_empty);
DS_BUILTIN(ds_priority_add);
DS_BUILTIN(ds_priority_change_priority);
DS_BUILTIN(ds_priority_find_priority);
DS_BUILTIN(ds_priority_delete_value);
DS_BUILTIN(ds_priority_delete_min);
DS_BUILTIN(ds_priority_find_min);
DS_BUILTIN(ds_priority_delete_max);
DS_BUILTIN(ds_priority_find_max);
DS_BUILTIN(ds_priority_write);
DS_BUILTIN(ds_priority_read);

// ---- Maps and grids (Function_Data_Structures_Map.cpp, Function_Data_Structures_Grid.cpp) ----
// Each registers its family in its fixed order and gives the collector its container walk.
void Function_Data_Structures_RegisterMap();
void Function_Data_Structures_RegisterGrid();

DS_BUILTIN(ds_map_create);
DS_BUILTIN(ds_map_destroy);
DS_BUILTIN(ds_map_clear);
DS_BUILTIN(ds_map_copy);
DS_BUILTIN(ds_map_size);
DS_BUILTIN(ds_map_empty);
DS_BUILTIN(ds_map_add);
DS_BUILTIN(ds_map_set);
DS_BUILTIN(ds_map_set_pre);
DS_BUILTIN(ds_map_set_post);
DS_BUILTIN(ds_map_add_list);
DS_BUILTIN(ds_map_add_map);
DS_BUILTIN(ds_map_replace);
DS_BUILTIN(ds_map_replace_list);
DS_BUILTIN(ds_map_replace_map);
DS_BUILTIN(ds_map_delete);
DS_BUILTIN(ds_map_exists);
DS_BUILTIN(ds_map_keys_to_array);
DS_BUILTIN(ds_map_values_to_array);
DS_BUILTIN(ds_map_find_value);
DS_BUILTIN(ds_map_is_map);
DS_BUILTIN(ds_map_is_list);
DS_BUILTIN(ds_map_find_previous);
DS_BUILTIN(ds_map_find_next);
DS_BUILTIN(ds_map_find_first);
DS_BUILTIN(ds_map_find_last);
DS_BUILTIN(ds_map_write);
DS_BUILTIN(ds_map_read);
DS_BUILTIN(ds_map_secure_save);
DS_BUILTIN(ds_map_secure_load);
DS_BUILTIN(ds_map_secure_load_buffer);
DS_BUILTIN(ds_map_secure_save_buffer);

DS_BUILTIN(ds_grid_create);
DS_BUILTIN(ds_grid_destroy);
DS_BUILTIN(ds_grid_copy);
DS_BUILTIN(ds_grid_resize);
DS_BUILTIN(ds_grid_width);
DS_BUILTIN(ds_grid_height);
DS_BUILTIN(ds_grid_clear);
DS_BUILTIN(ds_grid_set);            // checked: a cell outside the grid gives a console line
DS_BUILTIN(ds_grid_set_unchecked);  // release mode: no report, still nothing written outside the grid
DS_BUILTIN(ds_grid_set_pre);
DS_BUILTIN(ds_grid_set_post);
DS_BUILTIN(ds_grid_add);
DS_BUILTIN(ds_grid_multiply);
DS_BUILTIN(ds_grid_set_region);
DS_BUILTIN(ds_grid_add_region);
DS_BUILTIN(ds_grid_multiply_region);
DS_BUILTIN(ds_grid_set_disk);
DS_BUILTIN(ds_grid_add_disk);
DS_BUILTIN(ds_grid_multiply_disk);
DS_BUILTIN(ds_grid_set_grid_region);
DS_BUILTIN(ds_grid_add_grid_region);
DS_BUILTIN(ds_grid_multiply_grid_region);
DS_BUILTIN(ds_grid_get);
DS_BUILTIN(ds_grid_get_unchecked);
DS_BUILTIN(ds_grid_get_sum);
DS_BUILTIN(ds_grid_get_max);
DS_BUILTIN(ds_grid_get_min);
DS_BUILTIN(ds_grid_get_mean);
DS_BUILTIN(ds_grid_get_disk_sum);
DS_BUILTIN(ds_grid_get_disk_max);
DS_BUILTIN(ds_grid_get_disk_min);
DS_BUILTIN(ds_grid_get_disk_mean);
DS_BUILTIN(ds_grid_value_exists);
DS_BUILTIN(ds_grid_value_x);
DS_BUILTIN(ds_grid_value_y);
DS_BUILTIN(ds_grid_value_disk_exists);
DS_BUILTIN(ds_grid_value_disk_x);
DS_BUILTIN(ds_grid_value_disk_y);
DS_BUILTIN(ds_grid_shuffle);
DS_BUILTIN(ds_grid_write);
DS_BUILTIN(ds_grid_read);
DS_BUILTIN(ds_grid_sort);
