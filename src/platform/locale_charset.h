// How a POSIX locale's charset gets its MIME name: from the codeset the C
// library names (nl_langinfo), or else from the locale's name, so that every
// C library labels the same text alike. glibc names a locale's 8-bit
// codeset; musl has no 8-bit locales and never does, and glibc names none
// either for a locale that is not installed.
#pragma once

#include <stddef.h>

// The MIME name (IANA's preferred one) of the 8-bit charset that a codeset
// names, or nullptr for one that is not known here or is no 8-bit charset
// (UTF-8 and ASCII: text in neither is in neither). Spellings compare as
// glibc compares them, by letters and digits only and whatever their case:
// "ISO-8859-1", "ISO8859-1" and "iso88591" are one codeset.
const char* mime_name_of_codeset(const char* codeset, size_t length);

// The same for the codeset in a locale's name, the part after '.' and
// before '@' ("de_DE.ISO-8859-15@euro"); nullptr when the name has none.
const char* mime_name_of_locale_name(const char* locale_name);
