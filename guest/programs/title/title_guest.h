// The title guest's addresses, shared with its test.
#pragma once

// The game's data words the guest uses as plain memory.
#define TITLE_UPDATE_CALLS 0x08B15FA0u
#define TITLE_RESET_CALLS 0x08B15FA4u
#define TITLE_CONTROL_MAP 0x08B15FB0u
#define TITLE_MAP_VALUES 0x08B16000u
#define TITLE_ACTION_COUNT 28

// Return addresses of the game's call sites the hooks recognise.
#define TITLE_ACCEPTED_UPDATE_CALLER 0x08A5E3D4u
#define TITLE_ACCEPTED_RESET_CALLER 0x08A5E3FCu
#define TITLE_INFANTRY_CALLER 0x08A5F164u
