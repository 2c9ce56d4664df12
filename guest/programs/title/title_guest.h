// The title guests' addresses, shared with their tests and the assembly
// (plain defines only).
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

// The registrars' records: a count, then from TITLE_REGISTRATIONS + 16 one
// record of 8 words a call: kind, a0 (name), a1 (value or entry), a2, a3,
// f12 bits, f13 bits and the word at a1 when called.
#define TITLE_REGISTRATIONS 0x08B17000u
#define TITLE_RECORDS 0x08B17010u
#define TAG_COMMAND 0x43
#define TAG_BOOL 0x42
#define TAG_INT 0x49
#define TAG_FLOAT 0x46

// The game's words the settings guest drives.
#define TITLE_CONSOLE_READY 0x08B2A72Cu
#define TITLE_RATE_WORD_A 0x08B1CBB8u
#define TITLE_RATE_WORD_B 0x08B285CCu

// The menu guest: its records live from TITLE_MENU_ARENA; the game's menu
// globals (0x08B15FA0 is also TITLE_UPDATE_CALLS, which the menu guest
// leaves 0: page slot 0 has the focus).
#define TITLE_MENU_ARENA 0x08B40000u
#define TITLE_FOCUSED_PAGE_INDEX 0x08B15FA0u
#define TITLE_PAGE_SLOT_COUNT 0x08B29BF8u
#define TITLE_PAGE_FLAGS 0x08B29B78u
#define TITLE_PAGE_ADDRESSES 0x08B29978u
