// SPDX-License-Identifier: MIT
// When the module was compiled, as "Mmm dd yyyy hh:mm:ss". The compiler's
// clock, unless the build supplies the text (for a reproducible build).
#ifndef TUSKEL_BUILD_TIME_H
#define TUSKEL_BUILD_TIME_H

#ifndef TUSKEL_BUILD_TIME
#define TUSKEL_BUILD_TIME __DATE__ " " __TIME__
#endif

#endif
