/*
 * Turns the spelling of a codeset into a MIME charset name by searching a constant table from its
 * start. A locale name is first cut down to its codeset part, which then takes the same path as a
 * codeset given directly. Spellings are compared in place, skipping punctuation on both sides, so
 * nothing is copied or allocated. The result points at a string literal of the table: it stays
 * valid for the whole run and is not the caller's to free.
 */
#include "platform/locale_charset.h"

#include <string.h>

// The locale charsets of glibc that hold 8-bit text, by the names
// nl_langinfo gives them, with the names MIME knows them by; then the
// aliases that glibc's charmaps give them, by which a locale's name may call
// them ("ja_JP.SJIS", "de_DE.latin1"): a static program, whose C library
// knows no such locale, has only the name to go by. Names that differ only in
// what is not a letter or a digit are one (same_codeset).
static const struct {
    // Punctuation here has no effect on matching: "LATIN-9" also answers to "latin9". Digits do
    // count, so "TIS620-0" reduces to tis6200 and needs its own entry beside "TIS-620".
    const char* codeset;
    // Handed back exactly as spelled here, case included. Several codesets may share one, as
    // EUC-KR and CP949 do.
    const char* mime_name;
} eight_bit_charsets[] = {
    {"ISO-8859-1", "ISO-8859-1"},   {"ISO-8859-2", "ISO-8859-2"},   {"ISO-8859-3", "ISO-8859-3"},
    {"ISO-8859-4", "ISO-8859-4"},   {"ISO-8859-5", "ISO-8859-5"},   {"ISO-8859-6", "ISO-8859-6"},
    {"ISO-8859-7", "ISO-8859-7"},   {"ISO-8859-8", "ISO-8859-8"},   {"ISO-8859-9", "ISO-8859-9"},
    {"ISO-8859-10", "ISO-8859-10"}, {"ISO-8859-13", "ISO-8859-13"}, {"ISO-8859-14", "ISO-8859-14"},
    {"ISO-8859-15", "ISO-8859-15"}, {"ISO-8859-16", "ISO-8859-16"}, {"KOI8-R", "KOI8-R"},
    {"KOI8-U", "KOI8-U"},           {"CP1250", "windows-1250"},     {"CP1251", "windows-1251"},
    {"CP1252", "windows-1252"},     {"CP1253", "windows-1253"},     {"CP1254", "windows-1254"},
    {"CP1255", "windows-1255"},     {"CP1256", "windows-1256"},     {"CP1257", "windows-1257"},
    {"CP1258", "windows-1258"},     {"TIS-620", "TIS-620"},         {"PT154", "PTCP154"},
    {"EUC-JP", "EUC-JP"},           {"EUC-KR", "EUC-KR"},           {"CP949", "EUC-KR"},
    {"GB2312", "GB2312"},           {"GBK", "GBK"},                 {"GB18030", "GB18030"},
    {"BIG5", "Big5"},               {"BIG5-HKSCS", "Big5-HKSCS"},   {"SHIFT_JIS", "Shift_JIS"},
    // The charmaps' aliases.
    {"ISO-IR-100", "ISO-8859-1"},   {"ISO_8859-1:1987", "ISO-8859-1"}, {"LATIN1", "ISO-8859-1"},
    {"L1", "ISO-8859-1"},           {"IBM819", "ISO-8859-1"},       {"CP819", "ISO-8859-1"},
    {"ISO-IR-101", "ISO-8859-2"},   {"ISO_8859-2:1987", "ISO-8859-2"}, {"LATIN2", "ISO-8859-2"},
    {"L2", "ISO-8859-2"},           {"ISO-IR-109", "ISO-8859-3"},   {"ISO_8859-3:1988", "ISO-8859-3"},
    {"LATIN3", "ISO-8859-3"},       {"L3", "ISO-8859-3"},           {"ISO-IR-110", "ISO-8859-4"},
    {"ISO_8859-4:1988", "ISO-8859-4"}, {"LATIN4", "ISO-8859-4"},    {"L4", "ISO-8859-4"},
    {"ISO-IR-144", "ISO-8859-5"},   {"ISO_8859-5:1988", "ISO-8859-5"}, {"CYRILLIC", "ISO-8859-5"},
    {"ISO-IR-127", "ISO-8859-6"},   {"ISO_8859-6:1987", "ISO-8859-6"}, {"ECMA-114", "ISO-8859-6"},
    {"ASMO-708", "ISO-8859-6"},     {"ARABIC", "ISO-8859-6"},       {"ISO-IR-126", "ISO-8859-7"},
    {"ISO_8859-7:2003", "ISO-8859-7"}, {"ISO_8859-7:1987", "ISO-8859-7"}, {"ELOT_928", "ISO-8859-7"},
    {"ECMA-118", "ISO-8859-7"},     {"GREEK", "ISO-8859-7"},        {"GREEK8", "ISO-8859-7"},
    {"ISO-IR-138", "ISO-8859-8"},   {"ISO_8859-8:1988", "ISO-8859-8"}, {"HEBREW", "ISO-8859-8"},
    {"ISO-IR-148", "ISO-8859-9"},   {"ISO_8859-9:1989", "ISO-8859-9"}, {"LATIN5", "ISO-8859-9"},
    {"L5", "ISO-8859-9"},           {"ISO-IR-157", "ISO-8859-10"},  {"ISO_8859-10:1992", "ISO-8859-10"},
    {"L6", "ISO-8859-10"},          {"LATIN6", "ISO-8859-10"},      {"ISO-IR-179", "ISO-8859-13"},
    {"LATIN7", "ISO-8859-13"},      {"L7", "ISO-8859-13"},          {"LATIN8", "ISO-8859-14"},
    {"L8", "ISO-8859-14"},          {"LATIN-9", "ISO-8859-15"},     {"ISO-IR-226", "ISO-8859-16"},
    {"ISO_8859-16:2001", "ISO-8859-16"}, {"LATIN10", "ISO-8859-16"}, {"L10", "ISO-8859-16"},
    {"MS-EE", "windows-1250"},      {"MS-CYRL", "windows-1251"},    {"MS-ANSI", "windows-1252"},
    {"MS-GREEK", "windows-1253"},   {"MS-TURK", "windows-1254"},    {"MS-HEBR", "windows-1255"},
    {"MS-ARAB", "windows-1256"},    {"WINBALTRIM", "windows-1257"}, {"TIS620-0", "TIS-620"},
    {"TIS620.2529-1", "TIS-620"},   {"TIS620.2533-0", "TIS-620"},   {"ISO-IR-166", "TIS-620"},
    {"Cyrillic-Asian", "PTCP154"},  {"CP936", "GBK"},               {"MS936", "GBK"},
    {"WINDOWS-936", "GBK"},         {"BIG5-CP950", "Big5"},         {"SJIS", "Shift_JIS"},
};

// Plain ASCII ranges, so the answer does not depend on the locale in force, and a byte above 127
// is skipped like punctuation whether char is signed or not.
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
    // `given` is walked by index because it need not end in a NUL; `known` is walked by moving the
    // pointer itself.
    size_t at = 0;
    for (;;) {
        while (at < length && !is_alphanumeric(given[at]))
            at++;
        while (*known != '\0' && !is_alphanumeric(*known))
            known++;
        // Both must run out together, or a prefix would match: "ISO-8859-1" against "ISO-8859-15"
        // ends with `given` used up and `known` at '5', so they differ. As the skipping comes
        // first, trailing punctuation on either side does no harm.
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
    // No entry is without letters or digits, so an empty codeset could not match anyway; this
    // spares the search.
    if (length == 0)
        return nullptr;
    // The first match wins, so entries that reduce to the same letters and digits must carry the
    // same MIME name.
    for (const auto& charset : eight_bit_charsets)
        if (same_codeset(codeset, length, charset.codeset))
            return charset.mime_name;
    // Codesets without an entry end here, "UTF-8" among them.
    return nullptr;
}

const char* mime_name_of_locale_name(const char* locale_name)
{
    // The name must be a NUL-terminated string, not null. One without a dot, such as "C" or
    // "de_DE@euro", yields nullptr.
    const char* dot = strchr(locale_name, '.');
    if (dot == nullptr)
        return nullptr;
    const char* codeset = dot + 1;
    // Looked for only after the dot, so the length below cannot come out negative.
    const char* modifier = strchr(codeset, '@');
    // "de_DE.ISO-8859-15@euro" gives 11, the length of "ISO-8859-15"; "de_DE." gives 0, which the
    // lookup answers with nullptr.
    size_t length = modifier != nullptr ? static_cast<size_t>(modifier - codeset) : strlen(codeset);
    return mime_name_of_codeset(codeset, length);
}
