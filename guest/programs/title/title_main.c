// A guest at the game's addresses for the title hooks: it sets up a control
// map in the game's data words (below the heap, which the kernel never
// hands out), calls the control-map functions plainly and from the game's
// accepted call sites, and asks the action getter for id 5 from the
// infantry controls' call site and plainly.
//
// Result block (a0), in words:
//   0..7  the update and reset call counts after each of the four calls:
//         plain update, plain reset, accepted reset, accepted update
//   8     the infantry query's value (float bits)
//   9     the plain query's value (float bits)

#include <stdint.h>

#include "guest/programs/title/title_guest.h"

void map_update(uint32_t map);
void map_reset(uint32_t map);
float action_getter(uint32_t map, uint32_t id);
float call_as(uint32_t map, uint32_t id, const void* function, uint32_t return_address);

static uint32_t float_bits(float value) {
  union {
    float f;
    uint32_t u;
  } v = {value};
  return v.u;
}

static void record_counts(uint32_t* out, int call) {
  out[2 * call] = *(volatile uint32_t*)TITLE_UPDATE_CALLS;
  out[2 * call + 1] = *(volatile uint32_t*)TITLE_RESET_CALLS;
}

int main(int result_block) {
  uint32_t* out = (uint32_t*)result_block;
  volatile uint32_t* map = (volatile uint32_t*)TITLE_CONTROL_MAP;
  volatile float* values = (volatile float*)TITLE_MAP_VALUES;
  *(volatile uint32_t*)TITLE_UPDATE_CALLS = 0;
  *(volatile uint32_t*)TITLE_RESET_CALLS = 0;
  map[0] = TITLE_ACTION_COUNT;
  map[3] = TITLE_MAP_VALUES;
  for (int id = 0; id < TITLE_ACTION_COUNT; ++id) values[id] = (float)id + 0.25f;

  map_update(TITLE_CONTROL_MAP);
  record_counts(out, 0);
  map_reset(TITLE_CONTROL_MAP);
  record_counts(out, 1);
  call_as(TITLE_CONTROL_MAP, 0, map_reset, TITLE_ACCEPTED_RESET_CALLER);
  record_counts(out, 2);
  call_as(TITLE_CONTROL_MAP, 0, map_update, TITLE_ACCEPTED_UPDATE_CALLER);
  record_counts(out, 3);
  out[8] = float_bits(call_as(TITLE_CONTROL_MAP, 5, action_getter, TITLE_INFANTRY_CALLER));
  out[9] = float_bits(action_getter(TITLE_CONTROL_MAP, 5));
  return 0;
}
