// The platform services and the clocks as a guest sees them: reads each
// value through the PSP functions and prints it, so that a run's transcript
// shows what the game would read. Deterministic: no clock tick is installed,
// so virtual time moves only when the one thread delays. The module
// information comes from the end-to-end programs' module_info.c.

typedef unsigned int u32;
// Clock values and ticks count microseconds; 32 bits would wrap after about 71 minutes.
typedef unsigned long long u64;

// The clock functions read and write this layout directly: six 16-bit fields, then a 32-bit one,
// 16 bytes without padding. Order and widths must stay.
typedef struct {
  unsigned short year, month, day, hour, minute, second;
  u32 microsecond;
} DateTime;

typedef struct {
  u32 seconds, microseconds;
} TimeValue;

int sceKernelPrintf(const char* format, ...);
int sceKernelDelayThread(u32 microseconds);
int sceKernelGetSystemTime(u32* clock);
u64 sceKernelGetSystemTimeWide(void);
u32 sceKernelGetSystemTimeLow(void);
int sceKernelSysClock2USecWide(u64 clock, u32* seconds, u32* microseconds);
int sceKernelLibcTime(u32* time);
int sceKernelLibcGettimeofday(TimeValue* time, u32* zone);
u32 sceKernelLibcClock(void);
u32 sceRtcGetTickResolution(void);
int sceRtcGetCurrentTick(u64* tick);
int sceRtcGetTick(const DateTime* date, u64* tick);
int sceRtcSetTick(DateTime* date, const u64* tick);
int sceRtcCompareTick(const u64* first, const u64* second);
int sceKernelCpuSuspendIntr(void);
int sceKernelCpuResumeIntr(int state);
int sceKernelIsCpuIntrEnable(void);
int sceKernelRegisterSubIntrHandler(int interrupt, int sub, void* handler, void* argument);
int sceKernelEnableSubIntr(int interrupt, int sub);
int sceKernelSuspendSubIntr(int interrupt, int sub, u32* state);
int sceKernelReleaseSubIntrHandler(int interrupt, int sub);
int sceKernelGetModuleIdByAddress(const void* address);
int sceKernelGetModuleId(void);
int sceKernelStdout(void);
int sceUtilityGetSystemParamInt(int id, u32* value);
int sceUtilityGetSystemParamString(int id, char* buffer, int length);
int sceUtilityLoadAvModule(int module);
int sceUtilityLoadModule(int module);
int sceUtilityUnloadModule(int module);
int scePowerSetClockFrequency(int pll, int cpu, int bus);
int scePowerGetCpuClockFrequencyInt(void);
int scePowerGetBusClockFrequencyInt(void);
float scePowerGetCpuClockFrequencyFloat(void);

// Registered for the vertical blank but never enabled long enough to run.
static void vblank_handler(void) {}

// Microseconds are padded to six digits so that they read as a fraction: 789 prints as .000789.
static void print_date(const char* label, const DateTime* d) {
  sceKernelPrintf("%s %04u-%02u-%02u %02u:%02u:%02u.%06u\n", label, d->year, d->month, d->day,
                  d->hour, d->minute, d->second, d->microsecond);
}

// Has to run before any delay, while virtual time still stands at its starting point.
static void time_at_start(void) {
  // Starts at ones so that the print shows whether the call wrote both words.
  u32 clock[2] = {1, 1};
  sceKernelPrintf("libc time %u\n", (u32)sceKernelLibcTime(0));
  sceKernelPrintf("system time wide %llu low %u libc clock %u\n", sceKernelGetSystemTimeWide(),
                  sceKernelGetSystemTimeLow(), sceKernelLibcClock());
  const int result = sceKernelGetSystemTime(clock);
  sceKernelPrintf("system time %d: %u %u\n", result, clock[0], clock[1]);
}

static void time_after_delay(void) {
  TimeValue now = {0, 0};
  // The sevens make it visible whether the call touches the zone.
  u32 zone[2] = {7, 7};
  u32 libc_time = 0;
  // Two and a half seconds move both the seconds and the microseconds of the time read next.
  sceKernelDelayThread(2500000);
  const int result = sceKernelLibcGettimeofday(&now, zone);
  sceKernelPrintf("gettimeofday %d: %u.%06u zone %u %u\n", result, now.seconds,
                  now.microseconds, zone[0], zone[1]);
  // Called ahead of the print because the evaluation order of arguments is unspecified: libc_time
  // could otherwise be read before it is stored.
  const u32 returned = (u32)sceKernelLibcTime(&libc_time);
  sceKernelPrintf("libc time %u stored %u\n", returned, libc_time);
  sceKernelPrintf("system time wide %llu\n", sceKernelGetSystemTimeWide());

  u32 seconds = 0, micros = 0;
  // One past a whole number of seconds, so both outputs matter: 5 seconds and 1 microsecond.
  sceKernelSysClock2USecWide(5000001ull, &seconds, &micros);
  sceKernelPrintf("5000001 us = %u s %u us\n", seconds, micros);
}

static void real_time_clock(void) {
  // 2000 is a leap year because it divides by 400, so this date tests the century rule as well as
  // each smaller field.
  const DateTime leap = {2000, 2, 29, 12, 34, 56, 789};
  // Month and day lie below the calendar's first values; converting to a tick and back shows which
  // date they settle on.
  const DateTime month_zero = {2024, 0, 0, 0, 0, 0, 0};
  DateTime back;
  u64 tick = 0, january = 0, current = 0;
  sceKernelPrintf("tick resolution %u\n", sceRtcGetTickResolution());
  sceRtcGetTick(&leap, &tick);
  sceKernelPrintf("tick of 2000-02-29 12:34:56.000789 = %llu\n", tick);
  // The round trip should return the fields of leap. The variable has no initial value, so it must
  // be filled before each print.
  sceRtcSetTick(&back, &tick);
  print_date("date of that tick", &back);
  sceRtcGetTick(&month_zero, &january);
  sceRtcSetTick(&back, &january);
  print_date("month 0 day 0 of 2024 is", &back);
  // Covers earlier against later, the reverse, and equal, since 2000 comes before 2024.
  sceKernelPrintf("compare %d %d %d\n", sceRtcCompareTick(&tick, &january),
                  sceRtcCompareTick(&january, &tick), sceRtcCompareTick(&tick, &tick));
  sceRtcGetCurrentTick(&current);
  // Only the comparison is printed, which keeps the current time itself out of the transcript.
  sceKernelPrintf("current tick after 2024-01-01: %s\n",
                  sceRtcCompareTick(&current, &january) > 0 ? "yes" : "no");
}

// Nests two suspensions, tries two resume states, then takes one handler slot through
// registration, enabling, suspension and release.
static void interrupts(void) {
  const int first = sceKernelCpuSuspendIntr();
  const int second = sceKernelCpuSuspendIntr();
  sceKernelPrintf("suspend %d then %d, enabled %d\n", first, second, sceKernelIsCpuIntrEnable());
  // States 2 and 3 differ only in bit 0, so the two prints show what that bit decides.
  sceKernelCpuResumeIntr(2);
  sceKernelPrintf("resume 2: enabled %d\n", sceKernelIsCpuIntrEnable());
  sceKernelCpuResumeIntr(3);
  sceKernelPrintf("resume 3: enabled %d\n", sceKernelIsCpuIntrEnable());

  u32 state = 9;
  sceKernelPrintf("register 67: %08X\n",
                  sceKernelRegisterSubIntrHandler(67, 0, (void*)vblank_handler, 0));
  sceKernelPrintf("register 30/15: %d\n",
                  sceKernelRegisterSubIntrHandler(30, 15, (void*)vblank_handler, (void*)5));
  // The slot is still taken by the registration above, so this shows how a second one is answered.
  sceKernelPrintf("register again: %08X\n",
                  sceKernelRegisterSubIntrHandler(30, 15, (void*)vblank_handler, 0));
  sceKernelPrintf("enable: %d\n", sceKernelEnableSubIntr(30, 15));
  // Follows the enabling at once. The state starts at 9, so the print shows whether the earlier
  // setting was stored.
  const int suspended = sceKernelSuspendSubIntr(30, 15, &state);
  sceKernelPrintf("suspend: %d state %u\n", suspended, state);
  // Released before the print so that the second release, made inside it, finds the slot already
  // empty.
  const int released = sceKernelReleaseSubIntrHandler(30, 15);
  sceKernelPrintf("release: %d, again %08X\n", released, sceKernelReleaseSubIntrHandler(30, 15));
}

static void modules_and_parameters(void) {
  // The handler serves merely as an address inside this module, to compare with the module's own
  // id.
  sceKernelPrintf("module id of main %X, of the heap %08X, own %X, stdout %d\n",
                  sceKernelGetModuleIdByAddress((const void*)vblank_handler),
                  sceKernelGetModuleIdByAddress((const void*)0x08C40000), sceKernelGetModuleId(),
                  sceKernelStdout());

  u32 value = 7;
  const int result = sceUtilityGetSystemParamInt(8, &value);
  // Copied because the second query writes to the same variable and may be evaluated before the
  // print reads it.
  const u32 eight = value;
  sceKernelPrintf("system param 8: %d value %u, param 10: %08X\n", result, eight,
                  sceUtilityGetSystemParamInt(10, &value));
  // The dots show how much of the buffer a call overwrites. The same string is asked for with 10
  // bytes and then with all 16.
  char nickname[16] = "..............";
  sceKernelPrintf("nickname with 10 bytes: %08X\n",
                  sceUtilityGetSystemParamString(1, nickname, 10));
  const int named = sceUtilityGetSystemParamString(1, nickname, 16);
  sceKernelPrintf("nickname %d: \"%s\"\n", named, nickname);

  sceKernelPrintf("load av 0: %d\n", sceUtilityLoadAvModule(0));
  // 0x300 names the module just loaded as AV module 0, so this is a repeated load. Both loads come
  // before the print, whose arguments unload it.
  const int again = sceUtilityLoadModule(0x300);
  const int outside = sceUtilityLoadModule(0x304);
  sceKernelPrintf("load 0x300: %08X, 0x304: %08X, unload 0: %d\n", again, outside,
                  sceUtilityUnloadModule(0));
}

static void clocks(void) {
  sceKernelPrintf("clocks %d/%d\n", scePowerGetCpuClockFrequencyInt(),
                  scePowerGetBusClockFrequencyInt());
  sceKernelPrintf("set 333/333/166: %d\n", scePowerSetClockFrequency(333, 333, 166));
  // This bus clock is one above the 166 accepted before; the next request asks for a CPU clock
  // above its PLL clock.
  sceKernelPrintf("set 333/333/167: %08X\n", scePowerSetClockFrequency(333, 333, 167));
  sceKernelPrintf("set 100/222/50: %08X\n", scePowerSetClockFrequency(100, 222, 50));
  const float cpu = scePowerGetCpuClockFrequencyFloat();
  // Reading again shows what the refused requests left in force. Multiplying by 4 keeps quarters
  // of a megahertz in an integer: 333.25 would print as 1333, 333 as 1332.
  sceKernelPrintf("clocks %d/%d, float cpu x4 %d\n", scePowerGetCpuClockFrequencyInt(),
                  scePowerGetBusClockFrequencyInt(), (int)(cpu * 4.0f));
}

// The order matters for the clocks: the second call contains the only delay, so the first must
// come before it.
int main(void) {
  time_at_start();
  time_after_delay();
  real_time_clock();
  interrupts();
  modules_and_parameters();
  clocks();
  return 0;
}
