#include "platform/locale_charset.h"

#include <string.h>

// The locale charsets of glibc that hold 8-bit text, by the names
// nl_langinfo gives them, with the names MIME knows them by.
static const struct {
    const char* codeset;
    const char* mime_name;
} eight_bit_charsets[] = {
    {"ISO-8859-1", "ISO-8859-1"},   {"ISO-8859-2", "ISO-8859-2"},   {"ISO-8859-3", "ISO-8859-3"},
    {"ISO-8859-4", "ISO-8859-4"},   {"ISO-8859-5", "ISO-8859-5"},   {"ISO-8859-6", "ISO-8859-6"},
    {"ISO-8859-7", "ISO-8859-7"},   {"ISO-8859-8", "ISO-8859-8"},   {"ISO-8859-9", "ISO-8859-9"},
    {"ISO-8859-10", "ISO-8859-10"}, {"ISO-8859-13", "ISO-8859-13"}, {"ISO-8859-14", "ISO-8859-14"},
    {"ISO-8859-15", "ISO-8859-15"}, {"ISO-8859-16", "ISO-8859-16"}, {"KOI8-R", "KOI8-R"},
    {"KOI8-U", "KOI8-U"},           {"CP1250", "windows-1250"},     {"CP1251", "windows-1251"},
    {"CP1252", "windows-1252"},     {"CP1255", "windows-1255"},     {"CP1256", "windows-1256"},
    {"CP1257", "windows-1257"},     {"TIS-620", "TIS-620"},         {"PT154", "PTCP154"},
    {"EUC-JP", "EUC-JP"},           {"EUC-KR", "EUC-KR"},           {"GB2312", "GB2312"},
    {"GBK", "GBK"},                 {"GB18030", "GB18030"},         {"BIG5", "Big5"},
    {"BIG5-HKSCS", "Big5-HKSCS"},   {"SHIFT_JIS", "Shift_JIS"},
};

static bool is_alphanumeric(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

static char lower(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Whether the `length` bytes of `given` and the NUL-terminated `known` have
// the same letters and digits in the same order, case aside.
static bool same_codeset(const char* given, size_t length, const char* known)
{
    size_t at = 0;
    for (;;) {
        while (at < length && !is_alphanumeric(given[at]))
            at++;
        while (*known != '\0' && !is_alphanumeric(*known))
            known++;
        if (at == length || *known == '\0')
            return at == length && *known == '\0';
        if (lower(given[at]) != lower(*known))
            return false;
        at++;
        known++;
    }
}

const char* mime_name_of_codeset(const char* codeset, size_t length)
{
    if (length == 0)
        return nullptr;
    for (const auto& charset : eight_bit_charsets)
        if (same_codeset(codeset, length, charset.codeset))
            return charset.mime_name;
    return nullptr;
}

const char* mime_name_of_locale_name(const char* locale_name)
{
    const char* dot = strchr(locale_name, '.');
    if (dot == nullptr)
        return nullptr;
    const char* codeset = dot + 1;
    const char* modifier = strchr(codeset, '@');
    size_t length = modifier != nullptr ? static_cast<size_t>(modifier - codeset) : strlen(codeset);
    return mime_name_of_codeset(codeset, length);
}
