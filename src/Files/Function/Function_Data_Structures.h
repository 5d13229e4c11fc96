// The ds_* built-ins: registration of the whole family in its fixed order, and the entry points of
// the precision, stack, queue, list and priority built-ins.
#pragma once
#include <cstdint>

struct RValue;
class CInstance;

// Registers the 136 ds_* built-ins in their fixed order. Families whose containers this run-time does
// not have yet (maps, grids, secure maps) are registered under their names with an entry that raises
// "<name> is not available yet".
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
