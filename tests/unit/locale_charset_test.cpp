#include "platform/locale_charset.h"

#include <gtest/gtest.h>

#include <cctype>
#include <string>

namespace {

// Every 8-bit codeset of glibc's locales, by the name nl_langinfo gives it,
// with the MIME name a message must carry for it: written out here, not
// read from the program's table, so that a row broken there shows.
const struct {
    const char *codeset, *mime_name;
} eight_bit_codesets[] = {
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

std::string mime_name(const char* found)
{
    return found != nullptr ? found : "(none)";
}

std::string of_codeset(const std::string& codeset)
{
    return mime_name(mime_name_of_codeset(codeset.data(), codeset.size()));
}

std::string of_locale_name(const std::string& locale_name)
{
    return mime_name(mime_name_of_locale_name(locale_name.c_str()));
}

// glibc's spelling of a codeset in a locale's name: letters and digits,
// lower case ("iso88591", as `locale -a` lists it).
std::string normalized(const char* codeset)
{
    std::string spelled;
    for (const char* c = codeset; *c != '\0'; c++)
        if (std::isalnum(static_cast<unsigned char>(*c)))
            spelled += static_cast<char>(std::tolower(static_cast<unsigned char>(*c)));
    return spelled;
}

TEST(LocaleCharset, EveryEightBitCodesetHasItsMimeName)
{
    for (const auto& row : eight_bit_codesets) {
        SCOPED_TRACE(row.codeset);
        EXPECT_EQ(of_codeset(row.codeset), row.mime_name);
        EXPECT_EQ(of_locale_name(std::string("xx_XX.") + row.codeset), row.mime_name);
        EXPECT_EQ(of_locale_name("xx_XX." + normalized(row.codeset) + "@euro"), row.mime_name);
    }
}

// The aliases of glibc's charmaps, which a locale's name may use in place
// of the codeset: a static program has only the name to go by.
TEST(LocaleCharset, CharmapAliasesInALocaleNameHaveTheirMimeName)
{
    const struct {
        const char *locale_name, *mime_name;
    } aliases[] = {
        {"ja_JP.SJIS", "Shift_JIS"},       {"ja_JP.sjis", "Shift_JIS"},          {"ja_JP.eucJP", "EUC-JP"},
        {"ko_KR.eucKR", "EUC-KR"},         {"ko_KR.CP949", "EUC-KR"},            {"zh_HK.big5hkscs", "Big5-HKSCS"},
        {"zh_TW.BIG5-CP950", "Big5"},      {"zh_CN.CP936", "GBK"},               {"ru_RU.koi8r", "KOI8-R"},
        {"de_DE.latin1", "ISO-8859-1"},    {"de_DE.ISO_8859-1:1987", "ISO-8859-1"}, {"fr_FR.LATIN-9@euro", "ISO-8859-15"},
        {"pl_PL.l2", "ISO-8859-2"},        {"el_GR.greek", "ISO-8859-7"},        {"he_IL.hebrew", "ISO-8859-8"},
        {"th_TH.TIS620.2533-0", "TIS-620"}, {"el_GR.CP1253", "windows-1253"},    {"tr_TR.MS-TURK", "windows-1254"},
        {"vi_VN.CP1258", "windows-1258"},  {"kk_KZ.cyrillic-asian", "PTCP154"},
    };
    for (const auto& row : aliases)
        EXPECT_EQ(of_locale_name(row.locale_name), row.mime_name) << row.locale_name;
}

// No 8-bit charset: UTF-8 and ASCII by any of their names, codesets this
// table does not know, a codeset that is only the start or the end of one it
// knows, and locale names that name none.
TEST(LocaleCharset, OthersHaveNone)
{
    for (const char* codeset : {"UTF-8", "utf8", "ANSI_X3.4-1968", "ASCII", "US-ASCII", "ISO-8859", "ISO-8859-11",
                                "ISO-8859-1X", "ISO-8859-155", "SO-8859-1", "8859-1", "KOI8", "CP125", "", "-"})
        EXPECT_EQ(of_codeset(codeset), "(none)") << codeset;
    for (const char* locale_name : {"", "C", "POSIX", "de_DE", "de_DE@euro", "de_DE.", "de_DE.@euro",
                                    "de_DE.UTF-8", "C.UTF-8", "de_DE.utf8@euro", "ISO-8859-1", "ISO-8859-1@x.y"})
        EXPECT_EQ(of_locale_name(locale_name), "(none)") << locale_name;
}

// The codeset ends at the modifier, and only the first '.' starts it.
TEST(LocaleCharset, CodesetIsBetweenTheDotAndTheModifier)
{
    EXPECT_EQ(of_locale_name("de_DE.ISO-8859-15@euro"), "ISO-8859-15");
    EXPECT_EQ(of_locale_name("sr_RS.ISO8859-5@latin"), "ISO-8859-5");
    EXPECT_EQ(of_locale_name("ru_RU.koi8r"), "KOI8-R");
    EXPECT_EQ(of_locale_name("de_DE.ISO-8859-1.x"), "(none)");
    EXPECT_EQ(of_locale_name("de_DE.ISO-8859-1@euro@x"), "ISO-8859-1");
}

}  // namespace
