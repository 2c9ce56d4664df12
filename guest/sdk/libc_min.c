// The few C library functions a freestanding guest needs. gcc may call
// memcpy, memmove, memset and memcmp for structure copies and
// initialisations even without a call in the source; Debian's libgcc and C
// library are built for another ABI and cannot be linked into a guest.

#include <stddef.h>

void* memcpy(void* destination, const void* source, size_t count) {
  unsigned char* d = destination;
  const unsigned char* s = source;
  while (count--) *d++ = *s++;
  return destination;
}

void* memmove(void* destination, const void* source, size_t count) {
  unsigned char* d = destination;
  const unsigned char* s = source;
  if (d < s) {
    while (count--) *d++ = *s++;
  } else {
    while (count--) d[count] = s[count];
  }
  return destination;
}

void* memset(void* destination, int value, size_t count) {
  unsigned char* d = destination;
  while (count--) *d++ = (unsigned char)value;
  return destination;
}

int memcmp(const void* a, const void* b, size_t count) {
  const unsigned char* x = a;
  const unsigned char* y = b;
  for (; count; --count, ++x, ++y) {
    if (*x != *y) return *x - *y;
  }
  return 0;
}

size_t strlen(const char* text) {
  size_t length = 0;
  while (text[length]) ++length;
  return length;
}
