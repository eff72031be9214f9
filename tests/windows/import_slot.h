/* SPDX-License-Identifier: MIT */
/* The symbol of the pointer through which the program calls a system
   function: a test build that defines it calls the test's function in its
   place, not the import library's. A 32-bit import's name carries the
   bytes of its arguments (stdcall). */
#ifndef TUSKEL_TESTS_WINDOWS_IMPORT_SLOT_H
#define TUSKEL_TESTS_WINDOWS_IMPORT_SLOT_H

#ifdef _WIN64
#define IMPORT(name, bytes) "__imp_" name
#else
#define IMPORT(name, bytes) "__imp__" name "@" bytes
#endif

#endif
