// The translation unit that carries the precompiled header shared by every
// library of translated units (translate_guest, cmake/translate_guest.cmake).
// It defines nothing.
