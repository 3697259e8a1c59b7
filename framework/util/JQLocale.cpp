/*
 * Formats names, times, dates, money and numbers for one language, and looks up languages and
 * countries by id, code, name or Windows locale id. Fixed tables and short id lists hold the
 * rules; cJQLocale picks from them by its mnLanguage and writes into the caller's string.
 * cJQLocaleService owns one cJQLocale, keeps it on the current language and country, and builds
 * others on request. Floating-point numbers are first written with '.' under the C locale, and the
 * currency template then swaps in the language's marks. Case changes work on code points, not
 * bytes.
 */
#include "framework/util/JQLocale.h"

#include <locale.h>
#include <wctype.h>

#include <clocale>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "framework/core/JQText.h"

namespace {

// ---------------------------------------------------------------------------
// Language and country tables
// ---------------------------------------------------------------------------

struct sLanguage {
  const char* english;
  // Not unique: 2 and 25 both hold "uk", so a search by code finds 2.
  const char* code;
  const char* runtime;  // the run-time library's locale name
  const char* posix;    // the locale the run-time categories are set to here
  // 1 where the language has no id of its own here.
  uint32 lcid;
  // The language id this one is a variety of, or its own id: 36 to 38 give 3, while 26 gives 26.
  uint32 base;
  // An index into kCountries: 36 gives 47, Switzerland.
  uint32 country;
};

// The row number is the language id, which the id lists and switches below use too, so rows must
// keep their places and a new one goes at the end. Row 0 holds null texts and must not be read as
// a language; IsLanguage keeps it out.
const sLanguage kLanguages[kJQLanguageCount + 1] = {
    {nullptr, nullptr, nullptr, nullptr, 1, 0, 54},
    {"English", "en", "enu", "en_US.UTF-8", 1033, 1, 54},
    {"UK English", "uk", "eng", "en_GB.UTF-8", 2057, 1, 53},
    {"French", "fr", "fra", "fr_FR.UTF-8", 1036, 3, 17},
    {"German", "de", "deu", "de_DE.UTF-8", 1031, 4, 19},
    {"Italian", "it", "ita", "it_IT.UTF-8", 1040, 5, 30},
    {"Spanish", "es", "esn", "es_ES.UTF-8", 1034, 6, 45},
    {"Dutch", "nl", "nld", "nl_NL.UTF-8", 1043, 7, 34},
    {"Danish", "da", "dan", "da_DK.UTF-8", 1030, 8, 14},
    {"Swedish", "sv", "sve", "sv_SE.UTF-8", 1053, 9, 46},
    {"Norwegian", "no", "norwegian", "nb_NO.UTF-8", 1044, 10, 36},
    {"Finnish", "fi", "fin", "fi_FI.UTF-8", 1035, 11, 16},
    {"Hebrew", "iw", "hebrew", "he_IL.UTF-8", 1037, 12, 29},
    {"Russian", "ru", "rus", "ru_RU.UTF-8", 1049, 13, 41},
    {"Portuguese", "pt", "ptg", "pt_PT.UTF-8", 2070, 14, 39},
    {"Japanese", "ja", "jpn", "ja_JP.UTF-8", 1041, 15, 31},
    {"Polish", "pl", "plk", "pl_PL.UTF-8", 1045, 16, 38},
    {"Simplified Chinese", "zh", "chs", "zh_CN.UTF-8", 2052, 17, 10},
    {"Traditional Chinese", "zh", "cht", "zh_TW.UTF-8", 1028, 18, 22},
    {"Thai", "th", "thai", "th_TH.UTF-8", 1054, 19, 50},
    {"Korean", "ko", "kor", "ko_KR.UTF-8", 1042, 20, 32},
    {"Hindi", "hi", "hindi", "hi_IN.UTF-8", 1081, 21, 25},
    {"Arabic", "ar", "arabic", "ar_SA.UTF-8", 1025, 22, 26},
    {"Bulgarian", "bg", "rus", "ru_RU.UTF-8", 1026, 13, 7},
    {"Cyrillic", "ru", "rus", "ru_RU.UTF-8", 1, 13, 41},
    {"Ukranian", "uk", "rus", "ru_RU.UTF-8", 1058, 13, 52},
    {"Czech", "cs", "csy", "cs_CZ.UTF-8", 1029, 26, 13},
    {"Greek", "el", "ell", "el_GR.UTF-8", 1032, 27, 20},
    {"Hungarian", "hu", "hun", "hu_HU.UTF-8", 1038, 28, 23},
    {"Icelandic", "is", "isl", "is_IS.UTF-8", 1039, 29, 24},
    {"Romanian", "ro", "romanian", "ro_RO.UTF-8", 1048, 30, 40},
    {"Latin", "la", "latin", "it_IT.UTF-8", 1, 31, 30},
    {"Slovak", "sk", "sky", "sk_SK.UTF-8", 1051, 32, 43},
    {"Albanian", "al", "albanian", "sq_AL.UTF-8", 1052, 33, 1},
    {"Turkish", "tr", "trk", "tr_TR.UTF-8", 1055, 34, 51},
    {"Brazilian Portuguese", "pt", "ptb", "pt_BR.UTF-8", 1046, 35, 6},
    {"Swiss French", "fr", "frs", "fr_CH.UTF-8", 1, 3, 47},
    {"Canadian French", "fr", "frc", "fr_CA.UTF-8", 1, 3, 8},
    {"Belgian French", "fr", "frb", "fr_BE.UTF-8", 1, 3, 5},
    {"Swiss German", "gr", "des", "de_CH.UTF-8", 1, 4, 47},
    {"Swiss Italian", "it", "its", "it_CH.UTF-8", 1, 5, 47},
    {"Belgian Dutch", "nl", "nlb", "nl_BE.UTF-8", 1, 7, 5},
    {"Mexican Spanish", "sp", "esm", "es_MX.UTF-8", 2058, 6, 33},
    {"Tagalog", "tl", "tagalog", "tl_PH.UTF-8", 1, 43, 37},
    {"Vietnamese", "vi", "vietnamese", "vi_VN.UTF-8", 1066, 44, 55},
};

// Null for an id without a native name. "Untranslated" is an ordinary text here, so language 10
// counts as found while 21 does not.
const char* NativeName(uint32 language) {
  switch (language) {
    case 1:
    case 2: return "English";
    case 3: return "FranÇais";
    case 4: return "Deutsch";
    case 5: return "Italiano";
    case 6: return "Español";
    case 7: return "Nederlands";
    case 8: return "Dansk";
    case 9: return "Svensk";
    case 11: return "Suomi";
    case 14:
    case 35: return "Portugues";
    case 10:
    case 12:
    case 13:
    case 15:
    case 16:
    case 17:
    case 18:
    case 19:
    case 20: return "Untranslated";
    default: return nullptr;
  }
}

struct sCountry {
  const char* code;
  const char* name;
  // A language id, or 0 where the row names none.
  uint32 language;
};

// The row number is the country id that kLanguages refers to, so rows must keep their places.
// Valid ids start at 1; row 0 is outside them.
const sCountry kCountries[kJQCountryCount + 1] = {
    {"", "UnitedStates", 0},
    {"al", "Albania", 0},          {"ar", "Argentina", 6},       {"au", "Australia", 2},
    {"at", "Austria", 4},          {"be", "Belgium", 38},        {"br", "Brazil", 35},
    {"bg", "Bulgaria", 23},        {"ca", "Canada", 1},          {"cl", "Chile", 6},
    {"cn", "China", 17},           {"co", "Colombia", 6},        {"cu", "Cuba", 6},
    {"cz", "Czech Republic", 26},  {"dk", "Denmark", 8},         {"eg", "Egypt", 1},
    {"fi", "Finland", 11},         {"fr", "France", 0},          {"ge", "Georgia", 13},
    {"de", "Germany", 4},          {"gr", "Greece", 27},         {"", "Holy See", 0},
    {"hk", "Hong Kong", 18},       {"hu", "Hungray", 28},        {"is", "Iceland", 29},
    {"in", "India", 1},            {"ir", "Iran", 22},           {"iq", "Iraq", 22},
    {"ie", "Ireland", 2},          {"il", "Israel", 12},         {"it", "Italy", 5},
    {"jp", "Japan", 15},           {"kr", "Korea", 20},          {"mx", "Mexico", 42},
    {"nl", "Netherlands", 7},      {"nz", "New Zealand", 2},     {"no", "Norway", 10},
    {"ph", "Philippines", 43},     {"pl", "Poland", 16},         {"pt", "Portugal", 14},
    {"ro", "Romania", 30},         {"ru", "Russia", 13},         {"sg", "Singapore", 17},
    {"sk", "Slovakia", 32},        {"si", "Slovenia", 1},        {"es", "Spain", 6},
    {"se", "Sweden", 9},           {"ch", "Switzerland", 2},     {"sy", "Syria", 1},
    {"tw", "Taiwan", 18},          {"th", "Thailand", 19},       {"tr", "Turkey", 0},
    {"ua", "Ukraine", 25},         {"gb", "United Kingdom", 2},  {"us", "United States", 1},
    {"vn", "Vietnam", 44},         {"yu", "Yugoslavia", 32},
};

bool IsLanguage(uint32 id) { return id >= 1 && id <= kJQLanguageCount; }
bool IsCountry(uint32 id) { return id >= 1 && id <= kJQCountryCount; }

// ---------------------------------------------------------------------------
// Name tables
// ---------------------------------------------------------------------------

using tNames7 = const char* const[7];
using tNames12 = const char* const[12];

// Monday comes first in each day table, and day n is read at index n - 1, so day 1 is Monday and 7
// is Sunday.
tNames7 kDaysEnglish = {"Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday", "Sunday"};
tNames7 kDaysFrench = {"lundi", "mardi", "mercredi", "jeudi", "vendredi", "samedi", "dimanche"};
tNames7 kDaysGerman = {"Montag", "Dienstag", "Mittwoch", "Donnerstag", "Freitag", "Samstag", "Sonntag"};
tNames7 kDaysItalian = {"lunedì", "martedì", "mercoledì", "giovedì", "venerdì", "sabato", "domenica"};
tNames7 kDaysSpanish = {"lunes", "martes", "miércoles", "jueves", "viernes", "sábado", "domingo"};
tNames7 kDaysDutch = {"maandag", "dinsdag", "woensdag", "donderdag", "vrijdag", "zaterdag", "zondag"};
tNames7 kDaysDanish = {"mandag", "tirsdag", "onsdag", "torsdag", "fredag", "lørdag", "søndag"};
tNames7 kDaysFinnish = {"maanantai", "tiistai", "keskiviikko", "torstai", "perjantai", "lauantai", "sunnuntai"};
tNames7 kDaysPortuguese = {"segunda-feira", "terça-feira", "quarta-feira", "quinta-feira",
                           "sexta-feira",   "sábado",      "domingo"};
tNames7 kDaysJapanese = {"月曜日", "火曜日", "水曜日", "木曜日", "金曜日", "土曜日", "日曜日"};
tNames7 kDaysChinese = {"星期一", "星期二", "星期三", "星期四", "星期五", "星期六", "星期日"};
tNames7 kDaysKorean = {"월요일", "화요일", "수요일", "목요일", "금요일", "토요일", "일요일"};

tNames7 kShortDaysEnglish = {"Mon", "Tue", "Wed", "Thur", "Fri", "Sat", "Sun"};
tNames7 kShortDaysFrench = {"lun", "mar", "mer", "jeu", "ven", "sam", "dim"};
tNames7 kShortDaysGerman = {"Mo", "Di", "Mi", "Do", "Fr", "Sa", "So"};
tNames7 kShortDaysItalian = {"lun", "mar", "mer", "gio", "ven", "sab", "dom"};
tNames7 kShortDaysSpanish = {"L", "M", "X", "J", "V", "S", "D"};
tNames7 kShortDaysDutch = {"ma", "di", "wo", "do", "vr", "za", "zo"};
tNames7 kShortDaysDanish = {"man", "tir", "ons", "tor", "fre", "lør", "søn"};
tNames7 kShortDaysSwedish = {"mån", "tis", "ons", "tor", "fre", "lör", "sön"};
tNames7 kShortDaysFinnish = {"ma", "ti", "ke", "to", "pe", "la", "su"};
tNames7 kShortDaysRussian = {"Пн", "Вт", "Ср", "Чт", "Пт", "Сб", "Вс"};
tNames7 kShortDaysPortuguese = {"seg", "ter", "qua", "qui", "sex", "sáb", "dom"};
tNames7 kShortDaysJapanese = {"月", "火", "水", "木", "金", "土", "日"};
tNames7 kShortDaysPolish = {"pon", "wt", "śr", "czw", "pt", "sob", "niedz"};
tNames7 kShortDaysChinese = {"周一", "周二", "周三", "周四", "周五", "周六", "周日"};
tNames7 kShortDaysThai = {"จ.", "อ.", "พ.", "พฤ.", "ศ.", "ส.", "อา."};
tNames7 kShortDaysKorean = {"월", "화", "수", "목", "금", "토", "일"};
tNames7 kShortDaysCzech = {"po", "út", "st", "čt", "pá", "so", "ne"};

tNames12 kMonthsEnglish = {"January", "February", "March",     "April",   "May",      "June",
                           "July",    "August",   "September", "October", "November", "December"};
tNames12 kMonthsFrench = {"janvier", "février", "mars",      "avril",   "mai",      "juin",
                          "juillet", "août",    "septembre", "octobre", "novembre", "décembre"};
tNames12 kMonthsGerman = {"Januar", "Februar", "März",      "April",   "Mai",      "Juni",
                          "Juli",   "August",  "September", "Oktober", "November", "Dezember"};
tNames12 kMonthsItalian = {"gennaio", "febbraio", "marzo",     "aprile",  "maggio",   "giugno",
                           "luglio",  "agosto",   "settembre", "ottobre", "novembre", "dicembre"};
tNames12 kMonthsSpanish = {"enero", "febrero", "marzo",      "abril",   "mayo",      "junio",
                           "julio", "agosto",  "septiembre", "octubre", "noviembre", "diciembre"};
tNames12 kMonthsDutch = {"januari", "februari", "maart",     "april",   "mei",      "juni",
                         "juli",    "augustus", "september", "oktober", "november", "december"};
tNames12 kMonthsDanish = {"januar", "februar", "marts",     "april",   "maj",      "juni",
                          "juli",   "august",  "september", "oktober", "november", "december"};
tNames12 kMonthsSwedish = {"januari", "februari", "mars",      "april",   "maj",      "juni",
                           "juli",    "augusti",  "september", "oktober", "november", "december"};
tNames12 kMonthsFinnish = {"tammikuu", "helmikuu", "maaliskuu", "huhtikuu", "toukokuu",  "kesäkuu",
                           "heinäkuu", "elokuu",   "syyskuu",   "lokakuu",  "marraskuu", "joulukuu"};
tNames12 kMonthsPortuguese = {"janeiro", "fevereiro", "março",    "abril",   "maio",     "junho",
                              "julho",   "agosto",    "setembro", "outubro", "novembro", "dezembro"};
tNames12 kMonthsNumberedJapanese = {"1月", "2月", "3月", "4月",  "5月",  "6月",
                                    "7月", "8月", "9月", "10月", "11月", "12月"};
tNames12 kMonthsPolish = {"styczeń", "luty",     "marzec",   "kwiecień",    "maj",      "czerwiec",
                          "lipiec",  "sierpień", "wrzesień", "październik", "listopad", "grudzień"};
tNames12 kMonthsChinese = {"一月", "二月", "三月", "四月", "五月",   "六月",
                           "七月", "八月", "九月", "十月", "十一月", "十二月"};
tNames12 kMonthsKorean = {"1월", "2월", "3월", "4월", "5월", "6월", "7월", "8월", "9월", "10월", "11월", "12월"};

tNames12 kShortMonthsEnglish = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
tNames12 kShortMonthsFrench = {"janv", "févr", "mars", "avr", "mai", "juin",
                               "juil", "août", "sept", "oct", "nov", "déc"};
tNames12 kShortMonthsGerman = {"Jan", "Feb", "Mär", "Apr", "Mai", "Jun", "Jul", "Aug", "Sep", "Okt", "Nov", "Dez"};
tNames12 kShortMonthsItalian = {"gen", "feb", "mar", "apr", "mag", "giu", "lug", "ago", "set", "ott", "nov", "dic"};
tNames12 kShortMonthsSpanish = {"ene", "feb", "mar", "abr", "may", "jun", "jul", "ago", "sep", "oct", "nov", "dic"};
tNames12 kShortMonthsDutch = {"jan", "feb", "mrt", "apr", "mei", "jun", "jul", "aug", "sep", "okt", "nov", "dec"};
tNames12 kShortMonthsSwedish = {"jan", "feb", "mar", "apr", "maj", "jun", "jul", "aug", "sep", "okt", "nov", "dec"};
tNames12 kShortMonthsPortuguese = {"jan", "fev", "mar", "abr", "mai", "jun",
                                   "jul", "ago", "set", "out", "nov", "dez"};
tNames12 kShortMonthsPolish = {"sty", "lut", "mar", "kwi", "maj", "cze", "lip", "sie", "wrz", "paź", "lis", "gru"};
tNames12 kShortMonthsChinese = {"1月", "2月", "3月", "4月",  "5月",  "6月",
                                "7月", "8月", "9月", "10月", "11月", "12月"};

// Null means there is no table for this language. Some languages borrow another's table: 9 takes
// the English day names and 10 the Danish ones.
const char* const* DayNames(uint32 language) {
  switch (language) {
    case 1: case 2: case 9: case 12: case 13: case 16: case 19: return kDaysEnglish;
    case 3: return kDaysFrench;
    case 4: return kDaysGerman;
    case 5: return kDaysItalian;
    case 6: return kDaysSpanish;
    case 7: return kDaysDutch;
    case 8: case 10: return kDaysDanish;
    case 11: return kDaysFinnish;
    case 14: case 35: return kDaysPortuguese;
    case 15: return kDaysJapanese;
    case 17: case 18: return kDaysChinese;
    case 20: return kDaysKorean;
    default: return nullptr;
  }
}

// The four name lookups cover different languages: 26 has short day names only, and 10 has full
// day names but no short ones. Each lookup must be tested for null by itself.
const char* const* ShortDayNames(uint32 language) {
  switch (language) {
    case 1: case 2: return kShortDaysEnglish;
    case 3: return kShortDaysFrench;
    case 4: return kShortDaysGerman;
    case 5: return kShortDaysItalian;
    case 6: return kShortDaysSpanish;
    case 7: return kShortDaysDutch;
    case 8: return kShortDaysDanish;
    case 9: return kShortDaysSwedish;
    case 11: return kShortDaysFinnish;
    case 13: return kShortDaysRussian;
    case 14: case 35: return kShortDaysPortuguese;
    case 15: return kShortDaysJapanese;
    case 16: return kShortDaysPolish;
    case 17: case 18: return kShortDaysChinese;
    case 19: return kShortDaysThai;
    case 20: return kShortDaysKorean;
    case 26: return kShortDaysCzech;
    default: return nullptr;
  }
}

const char* const* MonthNames(uint32 language) {
  switch (language) {
    case 1: case 2: case 12: case 13: case 19: return kMonthsEnglish;
    case 3: return kMonthsFrench;
    case 4: return kMonthsGerman;
    case 5: return kMonthsItalian;
    case 6: return kMonthsSpanish;
    case 7: return kMonthsDutch;
    case 8: return kMonthsDanish;
    case 9: return kMonthsSwedish;
    case 11: return kMonthsFinnish;
    case 14: case 35: return kMonthsPortuguese;
    case 15: return kMonthsNumberedJapanese;
    case 16: return kMonthsPolish;
    case 17: case 18: return kMonthsChinese;
    case 20: return kMonthsKorean;
    default: return nullptr;
  }
}

const char* const* ShortMonthNames(uint32 language) {
  switch (language) {
    case 1: case 2: case 8: case 11: case 12: case 13: case 19: return kShortMonthsEnglish;
    case 3: return kShortMonthsFrench;
    case 4: return kShortMonthsGerman;
    case 5: return kShortMonthsItalian;
    case 6: return kShortMonthsSpanish;
    case 7: return kShortMonthsDutch;
    case 9: return kShortMonthsSwedish;
    case 14: case 35: return kShortMonthsPortuguese;
    case 15: return kMonthsNumberedJapanese;
    case 16: return kShortMonthsPolish;
    case 17: case 18: return kShortMonthsChinese;
    case 20: return kMonthsKorean;
    default: return nullptr;
  }
}

// ---------------------------------------------------------------------------
// Helpers
// ---------------------------------------------------------------------------

bool InList(uint32 v, std::initializer_list<uint32> list) {
  for (uint32 x : list)
    if (x == v) return true;
  return false;
}

// These four lists choose the separators. No language is in two thousands lists; one found in none
// of the four gets ',' between groups and '.' as decimal point, with false as the result.
bool EnglishStyleNumbers(uint32 l) { return InList(l, {1, 2, 12, 15, 17, 18, 19, 20}); }
bool CommaDecimalPoint(uint32 l) { return InList(l, {3, 4, 5, 6, 7, 8, 9, 10, 11, 13, 14, 16, 35}); }
bool BlankThousands(uint32 l) { return InList(l, {3, 9, 10, 11, 16, 26}); }
bool PointThousands(uint32 l) { return InList(l, {4, 5, 6, 7, 8, 13, 14, 35}); }

locale_t CLocale() {
  static locale_t c = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
  return c;
}

locale_t UnicodeCaseLocale() {
  static locale_t u = [] {
    // LC_CTYPE alone decides upper and lower case. If the system has no C.UTF-8 locale, the plain
    // C locale is used, and letters outside ASCII may stay as they are.
    locale_t l = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
    return l ? l : CLocale();
  }();
  return u;
}

// snprintf in the "C" locale, so that '.' is always the decimal point.
std::string FormatC(const char* format, ...) {
  // uselocale switches this thread only, so formatting in other threads is not disturbed. The old
  // locale is put back at the single exit; a return added before that would leave the thread in
  // the C locale.
  locale_t previous = uselocale(CLocale());
  va_list args;
  va_start(args, format);
  char buffer[512];
  // The first pass uses up the copy, leaving args fresh for a second pass when the text does not
  // fit.
  va_list copy;
  va_copy(copy, args);
  int n = std::vsnprintf(buffer, sizeof buffer, format, copy);
  va_end(copy);
  std::string out;
  // n leaves out the closing zero byte, so 511 still fits and 512 does not. A negative n, an
  // error, leaves the text empty.
  if (n >= 0 && static_cast<size_t>(n) < sizeof buffer) {
    out.assign(buffer, static_cast<size_t>(n));
  } else if (n > 0) {
    out.resize(static_cast<size_t>(n) + 1);
    std::vsnprintf(out.data(), out.size(), format, args);
    out.resize(static_cast<size_t>(n));
  }
  va_end(args);
  uselocale(previous);
  return out;
}

// A printf conversion spec from '%' (at `start`) to its conversion character;
// returns the position of that character or npos. Only flags, a width and a
// precision may stand between them: anything else ('*', '$', a length
// modifier such as 'q', another conversion such as "%a" or "%b", a second
// '%') would have the C library read arguments that are not passed, or a
// long double where a double is.
size_t ConversionEnd(const std::string& s, size_t start, const char* conversions) {
  // The set names letters to stop at, including ones the caller rejects: with "%ld" the stop is at
  // 'l', and the caller sees that this is no floating-point conversion.
  size_t end = s.find_first_of(conversions, start + 1);
  if (end == std::string::npos) return end;
  // The zero byte is tested apart because strchr finds it at the end of the list. "%08.2f" passes;
  // "%*f" fails at the '*'.
  for (size_t i = start + 1; i < end; ++i)
    if (s[i] == '\0' || !std::strchr("-+ #0'123456789.", s[i])) return std::string::npos;
  return end;
}

// The first '%' that does not start a "%%" pair.
size_t FindConversion(const std::string& s) {
  size_t i = 0;
  while ((i = s.find('%', i)) != std::string::npos) {
    if (i + 2 < s.size() && s[i + 1] == '%') {
      i += 2;  // a pair, skipped while at least two characters follow
      continue;
    }
    return i;
  }
  return std::string::npos;
}

// Every "%%" becomes "%", as printf writes it.
void CollapsePercentPairs(std::string& s) {
  size_t i = s.find("%%");
  while (i != std::string::npos) {
    // The search goes on after the '%' just kept, so "%%%%" becomes "%%" and not "%".
    s.erase(i, 1);
    i = s.find("%%", i + 1);
  }
}

// The first group takes what is left over by threes. 1234567 has 7 digits, so that group is 1
// long: 1, 234, 567. With 123456 the remainder is 0 and a full group of 3 is taken, since an empty
// one would put a separator in front.
std::string GroupDigits(uint64 magnitude, const std::string& separator) {
  std::string digits = std::to_string(magnitude);
  std::string out;
  size_t first = digits.size() % 3;
  if (first == 0) first = 3;
  out.append(digits, 0, first);
  for (size_t i = first; i < digits.size(); i += 3) {
    out += separator;
    out.append(digits, i, 3);
  }
  return out;
}

// Negating in unsigned arithmetic covers the lowest sint64 too: its magnitude,
// 9223372036854775808, does not fit in a sint64.
uint64 Magnitude(sint64 v) { return v < 0 ? 0 - static_cast<uint64>(v) : static_cast<uint64>(v); }

// UTF-8 to code points and back; bytes that are not valid UTF-8 pass through
// as code points 0xDC00 + byte (0xDC80 to 0xDCFF) so they survive a round trip.
std::u32string DecodePoints(const cIJQString& s) {
  std::u32string out;
  const uint8* p = reinterpret_cast<const uint8*>(s.Data());
  const uint32 n = s.Length();
  for (uint32 i = 0; i < n;) {
    uint8 b = p[i];
    // 0xC0 and 0xC1 could only begin overlong forms, and 0xF5 and above lie past U+10FFFF, so they
    // get length 0, as a lone continuation byte does.
    uint32 len = b < 0x80 ? 1 : (b >= 0xC2 && b < 0xE0) ? 2 : (b >= 0xE0 && b < 0xF0) ? 3 : (b >= 0xF0 && b < 0xF5) ? 4 : 0;
    bool ok = len > 0 && i + len <= n;
    uint32 cp = len == 1 ? b : len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
    for (uint32 k = 1; ok && k < len; ++k) {
      if ((p[i + k] & 0xC0) != 0x80) ok = false;
      cp = (cp << 6) | (p[i + k] & 0x3F);
    }
    // A surrogate written in UTF-8 goes byte by byte, as bytes that are not
    // UTF-8 do: read as a code point, one of U+DC80 to U+DCFF would stand for
    // a single stray byte and come back as that byte.
    if (ok && JQIsValidUTF8(p + i, static_cast<sint32>(len)) && (cp < 0xD800 || cp > 0xDFFF)) {
      out.push_back(cp);
      i += len;
    } else {
      // Only this one byte is used up, so reading resumes at the next one: E3 81 41 gives 0xDCE3,
      // 0xDC81 and then 'A'.
      out.push_back(0xDC00 + b);
      ++i;
    }
  }
  return out;
}

void EncodePoints(const std::u32string& points, cIJQString& out) {
  std::string s;
  for (char32_t c : points) {
    uint32 cp = c;
    // This range is tested first; further down it would be written as a three-byte surrogate, and
    // the stray byte it stands for would be lost.
    if (cp >= 0xDC80 && cp <= 0xDCFF) {
      s.push_back(static_cast<char>(cp - 0xDC00));
    } else if (cp < 0x80) {
      s.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
      s.push_back(static_cast<char>(0xC0 | (cp >> 6)));
      s.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      s.push_back(static_cast<char>(0xE0 | (cp >> 12)));
      s.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      s.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
      s.push_back(static_cast<char>(0xF0 | (cp >> 18)));
      s.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
      s.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      s.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
  }
  // out is written only after the whole text is built, so it may be the same string that was
  // decoded.
  out.AssignChars(s.data(), static_cast<uint32>(s.size()));
}

char32_t FoldCase(char32_t c, bool upper) {
  if (c >= 0xDC80 && c <= 0xDCFF) return c;
  return static_cast<char32_t>(upper ? towupper_l(static_cast<wint_t>(c), UnicodeCaseLocale())
                                     : towlower_l(static_cast<wint_t>(c), UnicodeCaseLocale()));
}

}  // namespace

// ===========================================================================
// cJQLocale
// ===========================================================================

bool cJQLocale::QueryInterface(uint32 iid, void** out) {
  if (iid == kIIDJQLocale || iid == kIIDJQUnknown) {
    *out = static_cast<cIJQLocale*>(this);
    AddRef();
    return true;
  }
  return false;
}

uint32 cJQLocale::Release() {
  // The last reference deletes the object without lowering the count first, so nothing of it may
  // be touched after a Release that returns 0.
  if (mnRefCount < 2) {
    delete this;
    return 0;
  }
  return --mnRefCount;
}

bool cJQLocale::ResetSpacing() {
  // mSpacing goes between the digit groups of the blank-separated languages and between a currency
  // symbol and the amount, so changing it affects both.
  mSpacing = " ";
  return true;
}

bool cJQLocale::NameResult(cIJQString& out, const char* text) {
  // A null text leaves out as it came in, so a caller's old text is kept and counts as success.
  // Only when out is empty does "Untranslated" go in, with false; pass an empty string to tell the
  // cases apart.
  if (text) out.AssignCString(text);
  if (out.Length() == 0) {
    out.AssignCString("Untranslated");
    return false;
  }
  return true;
}

// A language without a table and a day outside 1 to 7 both hand null to NameResult, so they look
// the same to the caller. The other three name methods work likewise.
bool cJQLocale::GetDayName(uint32 day, cIJQString& out) {
  const char* const* names = DayNames(mnLanguage);
  return NameResult(out, names && day >= 1 && day <= 7 ? names[day - 1] : nullptr);
}

bool cJQLocale::GetDayShortName(uint32 day, cIJQString& out) {
  const char* const* names = ShortDayNames(mnLanguage);
  return NameResult(out, names && day >= 1 && day <= 7 ? names[day - 1] : nullptr);
}

bool cJQLocale::GetMonthName(uint32 month, cIJQString& out) {
  const char* const* names = MonthNames(mnLanguage);
  return NameResult(out, names && month >= 1 && month <= 12 ? names[month - 1] : nullptr);
}

bool cJQLocale::GetMonthShortName(uint32 month, cIJQString& out) {
  const char* const* names = ShortMonthNames(mnLanguage);
  return NameResult(out, names && month >= 1 && month <= 12 ? names[month - 1] : nullptr);
}

// A negative second asks for hour and minute, and a negative minute as well asks for the hour
// alone. Values too large wrap, each on its own, with no carry: minute 75 shows as 15 and the hour
// stays.
bool cJQLocale::FormatTime(sint32 hour, sint32 minute, sint32 second, cIJQString& out) {
  if (hour > 23) hour %= 24;
  if (minute > 59) minute %= 60;
  if (second > 59) second %= 60;
  const uint32 h = static_cast<uint32>(hour), m = static_cast<uint32>(minute), s = static_cast<uint32>(second);
  const int form = second >= 0 ? 0 : (minute < 0 ? 2 : 1);  // full, hour-and-minute, hour only
  const uint32 l = mnLanguage;
  if (l == 1 || l == 42) {
    const char* suffix = hour < 12 ? "am" : "pm";
    // Twelve-hour clock: hour 0 shows as 12 am, 12 as 12 pm and 13 as 1 pm.
    uint32 shown = hour == 0 ? 12 : (hour > 12 ? h - 12 : h);
    if (form == 0) out.Format("%u:%.2u:%.2u %s", shown, m, s, suffix);
    else if (form == 1) out.Format("%u:%.2u %s", shown, m, suffix);
    else out.Format("%u %s", shown, suffix);
  } else if (InList(l, {2, 3, 4, 5, 9, 10, 16, 29})) {
    if (form == 0) out.Format("%.2u:%.2u:%.2u", h, m, s);
    else if (form == 1) out.Format("%.2u:%.2u", h, m);
    else out.Format("%.2u:00", h);
  } else if (InList(l, {8, 36, 39, 40})) {
    if (form == 0) out.Format("%.2u.%.2u.%.2u", h, m, s);
    else if (form == 1) out.Format("%.2u.%.2u", h, m);
    else out.Format("%.2u.00", h);
  } else if (l == 11 || l == 28) {
    if (form == 0) out.Format("%u.%.2u.%.2u", h, m, s);
    else if (form == 1) out.Format("%u.%.2u", h, m);
    else out.Format("%u.00", h);
  } else {
    if (form == 0) out.Format("%u:%.2u:%.2u", h, m, s);
    else if (form == 1) out.Format("%u:%.2u", h, m);
    else out.Format("%u:00", h);
  }
  return true;
}

// Even styles hold day, month and year, odd ones month and year only; 0 and 1 use numbers, 2 and 3
// the full month name, 4 and 5 the short one. The languages differ in order and separators. A
// style above 5 fails and leaves out unchanged; month and day are not checked.
bool cJQLocale::FormatDate(uint32 month, uint32 day, uint32 year, cIJQString& out, uint32 style) {
  if (style > 5) return false;
  char y[16];
  // Only years below 10 gain a zero, 7 becoming 07. Larger years are written in full, and a uint32
  // has at most 10 digits, which fits the 16 bytes.
  std::snprintf(y, sizeof y, year < 100 ? "%02u" : year < 1000 ? "%03u" : year < 10000 ? "%04u" : "%05u", year);
  cJQString L, S;
  // The numeric styles need no names. A month outside 1 to 12, or a language with no table, puts
  // "Untranslated" in the text, and the result is still true.
  if (style >= 2) {
    GetMonthName(month, L);
    GetMonthShortName(month, S);
  }
  const char* l = L.ToChar();
  const char* s = S.ToChar();
  const uint32 lang = mnLanguage;
  const uint32 M = month, D = day;
  // Styles 2 to 5 are shared by the first three rows.
  auto dayFirstNames = [&](uint32 st) {
    // For 5 March 2024 in language 2 the four styles give "5 March, 2024", "March 2024", "5 Mar.,
    // 2024" and "Mar. 2024".
    switch (st) {
      case 2: out.Format("%u %s, %s", D, l, y); break;
      case 3: out.Format("%s %s", l, y); break;
      case 4: out.Format("%u %s., %s", D, s, y); break;
      default: out.Format("%s. %s", s, y); break;
    }
  };
  if (InList(lang, {2, 3, 5, 6, 13, 19, 35})) {
    if (style == 0) out.Format("%u/%u/%s", D, M, y);
    else if (style == 1) out.Format("%u/%s", M, y);
    else dayFirstNames(style);
  } else if (InList(lang, {4, 10, 11, 16})) {
    if (style == 0) out.Format("%u.%u.%s", D, M, y);
    else if (style == 1) out.Format("%u.%s", M, y);
    else dayFirstNames(style);
  } else if (InList(lang, {7, 8, 14})) {
    if (style == 0) out.Format("%u-%u-%s", D, M, y);
    else if (style == 1) out.Format("%u-%s", M, y);
    else dayFirstNames(style);
  } else if (lang == 9) {
    // Day and month are padded to two digits here, giving 2024-03-05, unlike the other year-first
    // branches, which give 2024/3/5 and 2024-3-5.
    switch (style) {
      case 0: out.Format("%s-%02u-%02u", y, M, D); break;
      case 1: out.Format("%s-%02u", y, M); break;
      case 2: out.Format("%u %s %s", D, l, y); break;
      case 3: out.Format("%s %s", l, y); break;
      case 4: out.Format("%u %s. %s", D, s, y); break;
      default: out.Format("%s. %s", s, y); break;
    }
  } else if (lang == 15) {
    switch (style) {
      case 0: out.Format("%s/%u/%u", y, M, D); break;
      case 1: out.Format("%s/%u", y, M); break;
      case 2: out.Format("%s.%s.%u", y, l, D); break;
      case 3: out.Format("%s.%s", y, l); break;
      case 4: out.Format("%s.%s.%u", y, s, D); break;
      default: out.Format("%s.%s", y, s); break;
    }
  } else if (InList(lang, {17, 18, 20})) {
    switch (style) {
      case 0: out.Format("%s-%u-%u", y, M, D); break;
      case 1: out.Format("%s-%u", y, M); break;
      case 2: out.Format("%s %s %u", y, l, D); break;
      case 3: out.Format("%s %s", y, l); break;
      case 4: out.Format("%s %s %u", y, s, D); break;
      default: out.Format("%s %s", y, s); break;
    }
  } else {
    // A language not listed above lands here, with the month first: 3/5/2024 and "March 5, 2024"
    // for language 1.
    switch (style) {
      case 0: out.Format("%u/%u/%s", M, D, y); break;
      case 1: out.Format("%u/%s", M, y); break;
      case 2: out.Format("%s %u, %s", l, D, y); break;
      case 3: out.Format("%s %s", l, y); break;
      case 4: out.Format("%s. %u, %s", s, D, y); break;
      default: out.Format("%s. %s", s, y); break;
    }
  }
  return true;
}

bool cJQLocale::GetCurrencySymbol(cIJQString& out) {
  const char* symbol = "$";
  // With mbLocalCurrency off, the symbol is "$" whatever the language. A language missing from the
  // chain gives null, which NameResult turns into "Untranslated" when out is empty.
  if (mbLocalCurrency) {
    const uint32 l = mnLanguage;
    if (InList(l, {1, 17, 18})) symbol = "$";
    else if (l == 2) symbol = "£";
    else if (InList(l, {3, 4, 5, 6, 7, 8, 10, 11, 14, 27, 38})) symbol = "€";
    else if (l == 9 || l == 29) symbol = "kr";
    else if (l == 12) symbol = "₪";
    else if (l == 13) symbol = "б";
    else if (l == 15) symbol = "¥";
    else if (l == 16) symbol = "ł";
    else if (l == 19) symbol = "฿";
    else if (l == 20) symbol = "\\";
    else if (l == 26) symbol = "Kč";
    else if (l == 28) symbol = "FT";
    else if (l == 30) symbol = "Lei";
    else if (l == 33) symbol = "Lek";
    else if (l == 34) symbol = "TL";
    else if (l == 35) symbol = "Esc.";
    else symbol = nullptr;
  }
  return NameResult(out, symbol);
}

bool cJQLocale::IsCurrencySymbolFirst() {
  // This list and the next are separate choices: language 5 puts the symbol first with a blank, 4
  // puts it last with a blank, and 1 puts it first with none.
  return InList(mnLanguage, {1, 2, 5, 7, 8, 10, 12, 14, 15, 17, 18, 19, 20, 34, 35});
}

bool cJQLocale::IsCurrencySymbolSpaced() { return !InList(mnLanguage, {1, 2, 12, 15, 17, 18, 19, 20}); }

bool cJQLocale::GetThousandsSeparator(cIJQString& out) {
  const uint32 l = mnLanguage;
  if (EnglishStyleNumbers(l)) {
    out.AssignCString(",");
    return true;
  }
  if (BlankThousands(l)) {
    out.Assign(mSpacing);
    return true;
  }
  if (PointThousands(l)) {
    out.AssignCString(".");
    return true;
  }
  out.AssignCString(",");
  return false;
}

bool cJQLocale::GetDecimalPoint(cIJQString& out) {
  const uint32 l = mnLanguage;
  if (EnglishStyleNumbers(l)) {
    out.AssignCString(".");
    return true;
  }
  if (CommaDecimalPoint(l)) {
    out.AssignCString(",");
    return true;
  }
  out.AssignCString(".");
  return false;
}

// -1234567 in language 4 becomes 1234567, then 1.234.567, then -1.234.567; the sign goes on last
// so that it is not counted as a digit when grouping.
bool cJQLocale::FormatInteger(sint64 value, cIJQString& out) {
  cJQString separator;
  GetThousandsSeparator(separator);
  std::string text = GroupDigits(Magnitude(value), separator.StdString());
  if (value < 0) text.insert(0, "-");
  out.AssignChars(text.data(), static_cast<uint32>(text.size()));
  return true;
}

// amount counts whole units, and no decimal point is written. symbolIn, when given, takes the
// place of the language's symbol and is used just as it stands.
bool cJQLocale::FormatCurrency(sint64 amount, cIJQString& out, const cIJQString* symbolIn) {
  cJQString separator;
  GetThousandsSeparator(separator);
  const std::string digits = GroupDigits(Magnitude(amount), separator.StdString());
  cJQString symbolText;
  if (symbolIn) symbolText.Assign(*symbolIn);
  else GetCurrencySymbol(symbolText);
  const std::string symbol = symbolText.StdString();
  const std::string blank = IsCurrencySymbolSpaced() ? mSpacing.StdString() : std::string();
  // 1234 gives "$1,234" in language 1. In language 4, with mbLocalCurrency set and one blank in
  // mSpacing, it gives "1.234 €".
  const std::string positive = IsCurrencySymbolFirst() ? symbol + blank + digits : digits + blank + symbol;
  std::string text;
  if (amount >= 0) {
    text = positive;
  } else if (mnLanguage == 8 || mnLanguage == 12) {
    // The minus goes between symbol and digits, and mSpacing is written even for language 12,
    // whose positive amounts have no blank.
    text = symbol + mSpacing.StdString() + "-" + digits;
  } else if (mnLanguage == 10) {
    text = symbol + "-" + digits;
  } else {
    text = "-" + positive;
  }
  out.AssignChars(text.data(), static_cast<uint32>(text.size()));
  return true;
}

bool cJQLocale::FormatCurrencyTemplate(double amount, cIJQString& out, const cIJQString& formatIn,
                                       const cIJQString* symbol) {
  // out is emptied before the format is read, so the two must be different strings. This also
  // leaves out empty on the failures below.
  out.AssignChars("", 0);
  const std::string format(formatIn.Data(), formatIn.Length());
  const size_t percent = FindConversion(format);
  if (percent == std::string::npos) return false;
  // The format comes from the caller and its conversion goes to printf with one double, so a
  // conversion for another type must be turned away here.
  const size_t end = ConversionEnd(format, percent, "fegEGcCdiouxXnpsSlLIh");
  if (end == std::string::npos || !std::strchr("fegEG", format[end])) return false;
  std::string prefix = format.substr(0, percent);
  std::string suffix = format.substr(end + 1);
  // Prefix and suffix are joined on by plain copying, not by printf, so their percent pairs are
  // reduced here.
  CollapsePercentPairs(prefix);
  CollapsePercentPairs(suffix);
  const std::string conversion = format.substr(percent, end - percent + 1);
  std::string number = FormatC(conversion.c_str(), std::fabs(amount));
  // The run-time numeric category stays "C" (see SetLanguage of the locale
  // service), so the conversion wrote '.': the language's decimal point
  // takes its place, else a language that groups with '.' would show
  // 1.234.567.25.
  cJQString decimalPoint;
  GetDecimalPoint(decimalPoint);
  // This must come before the grouping: afterwards the first '.' in the text could be a group
  // separator.
  const size_t point = number.find('.');
  if (point != std::string::npos) number.replace(point, 1, decimalPoint.StdString());

  cJQString separator;
  GetThousandsSeparator(separator);
  if (separator.Length() > 0) {
    // stop ends the whole-number part, made of digits and blanks. With the '+' flag the text
    // starts with neither, so stop is 0 and no grouping is done.
    size_t stop = 0;
    while (stop < number.size() && ((number[stop] >= '0' && number[stop] <= '9') || number[stop] == ' ')) ++stop;
    size_t count = 0;
    // Walking leftward keeps the positions still to be read valid while text is inserted to their
    // right. For 1234567.50 stop is 7; the separator goes in at 4 and then at 1, giving
    // 1,234,567.50.
    for (size_t i = stop; i > 0; --i) {
      char c = number[i - 1];
      if (c == ' ') break;
      // A separator needs a digit before it, so 123 stays 123, and so does 123 padded with blanks.
      if (++count % 3 == 0 && i > 1 && number[i - 2] >= '0' && number[i - 2] <= '9') {
        number.insert(i - 1, separator.StdString());
      }
    }
  }
  // The pattern of the sign is made with a stand-in byte for the symbol, so
  // that its one '1' is the number's place even when the symbol holds a 1;
  // both are then filled in one pass.
  cJQString symbolText;
  if (symbol) symbolText.Assign(*symbol);
  else GetCurrencySymbol(symbolText);
  const cJQString standIn("\x01");
  cJQString pattern;
  FormatCurrency(amount < 0 ? -1 : 1, pattern, &standIn);
  std::string text = prefix;
  for (const char c : pattern.StdString()) {
    if (c == '1') text += number;
    else if (c == '\x01') text += symbolText.StdString();
    else text += c;
  }
  text += suffix;
  out.AssignChars(text.data(), static_cast<uint32>(text.size()));
  return true;
}

bool cJQLocale::FormatNumber(double value, cIJQString& out, const cIJQString& formatIn) {
  // The format is handed to printf with one double: it must hold exactly one
  // floating-point conversion (and "%%" pairs) to be safe.
  const std::string format(formatIn.Data(), formatIn.Length());
  size_t conversions = 0;
  bool ok = true;
  for (size_t i = 0; i < format.size(); ++i) {
    if (format[i] != '%') continue;
    if (i + 1 < format.size() && format[i + 1] == '%') {
      ++i;
      continue;
    }
    size_t end = ConversionEnd(format, i, "diouxXeEfFgGaAcspnCSLlhIqjzt");
    if (end == std::string::npos || !std::strchr("eEfFgGaA", format[end])) {
      ok = false;
      break;
    }
    ++conversions;
    i = end;
  }
  // A format with no conversion fails as well: "%d" and "100%%" are refused, while "%.1f%%" is
  // taken and gives 12.5% for 12.5.
  if (!ok || conversions != 1) {
    out.AssignChars("", 0);
    return false;
  }
  std::string text = FormatC(format.c_str(), value);
  out.AssignChars(text.data(), static_cast<uint32>(text.size()));
  return true;
}

bool cJQLocale::ToLower(const cIJQString& in, cIJQString& out) {
  std::u32string points = DecodePoints(in);
  for (char32_t& c : points) c = FoldCase(c, false);
  EncodePoints(points, out);
  return true;
}

bool cJQLocale::ToUpper(const cIJQString& in, cIJQString& out) {
  std::u32string points = DecodePoints(in);
  for (char32_t& c : points) c = FoldCase(c, true);
  EncodePoints(points, out);
  return true;
}

// Returns -1, 0 or 1 by code point order, not by the language's sorting rules. When case is
// ignored both texts are lowered first, so "ABC" equals "abc"; FindByText relies on this.
sint32 cJQLocale::Compare(const cIJQString& a, const cIJQString& b, bool caseSensitive) {
  if (caseSensitive) {
    // Over a common ASCII prefix the code points are the bytes: the first
    // difference decides without decoding when one side of it is ASCII (any
    // other byte decodes to a code point above 0x7F).
    const uint8* p = reinterpret_cast<const uint8*>(a.Data());
    const uint8* q = reinterpret_cast<const uint8*>(b.Data());
    const uint32 n = a.Length(), m = b.Length(), k = n < m ? n : m;
    uint32 i = 0;
    while (i < k && p[i] == q[i] && p[i] < 0x80) ++i;
    // Reached when the texts are equal or one is a prefix of the other; then the shorter comes
    // first.
    if (i == k) return n < m ? -1 : (n > m ? 1 : 0);
    // Two bytes above 0x7F are not decided here, since a stray byte and a valid sequence can sort
    // differently as bytes and as code points: a lone FF becomes 0xDCFF, below U+1F600, though
    // U+1F600 begins with the smaller byte F0.
    if (p[i] != q[i] && (p[i] < 0x80 || q[i] < 0x80)) return p[i] < q[i] ? -1 : 1;
  }
  std::u32string x = DecodePoints(a), y = DecodePoints(b);
  if (!caseSensitive) {
    for (char32_t& c : x) c = FoldCase(c, false);
    for (char32_t& c : y) c = FoldCase(c, false);
  }
  int r = x.compare(y);
  return r < 0 ? -1 : (r > 0 ? 1 : 0);
}

bool cJQLocale::IsCodePageForLanguage(uint32 cp) {
  const uint32 l = mnLanguage;
  switch (cp) {
    case 874: return l == 19;
    case 932: return l == 15;
    case 936: return l == 17;
    case 949: return l == 20;
    case 950: return l == 18;
    case 1250: return InList(l, {13, 16, 26, 28, 30, 32, 33});
    case 1251: return InList(l, {13, 23, 24});
    case 1252: return (l >= 1 && l <= 11) || l == 14 || (l >= 28 && l <= 31) || (l >= 35 && l <= 42);
    case 1253: return l == 27;
    case 1254: return l == 34;
    case 1255: return l == 12;
    case 1256: return l == 22;
    default: return false;
  }
}

uint32 cJQLocale::GetDefaultCodePage() {
  // The order settles the choice where several pages match: 28 matches both 1250 and 1252 and gets
  // 1252, which comes first here. With no match the result is 1252 too.
  for (uint32 cp : {1252u, 1250u, 874u, 932u, 936u, 950u, 949u, 1251u, 1253u, 1254u, 1255u, 1256u, 1257u})
    if (IsCodePageForLanguage(cp)) return cp;
  return 1252;
}

bool cJQLocale::IsFamilyNameFirst() { return InList(mnLanguage, {15, 17, 18, 20}); }

// With one name empty the other is used alone, with no separator; with both empty, out is empty.
bool cJQLocale::FormatFullName(const cIJQString& given, const cIJQString& family, cIJQString& out) {
  const cJQString g(given), f(family);
  if (g.IsEmpty() || f.IsEmpty()) {
    out.Assign(f.IsEmpty() ? g : f);
    return true;
  }
  // The separator is chosen apart from the order: 15 and 20 put the family name first with a
  // blank, 17 joins with a dot and 18 with nothing.
  const char* separator = mnLanguage == 17 ? "·" : (mnLanguage == 18 ? "" : " ");
  cJQString text = IsFamilyNameFirst() ? f + separator + g : g + separator + f;
  out.Assign(text);
  return true;
}

// ===========================================================================
// cJQLocaleService
// ===========================================================================

uint32 JQLCIDFromPosixLocale(const char* name) {
  // 1033 stands for an unset name, for the plain C locale and, at the end, for a language not in
  // the table. "C.UTF-8" loses its suffix below and ends there as well.
  if (!name || !*name || std::strcmp(name, "C") == 0 || std::strcmp(name, "POSIX") == 0) return 1033;
  std::string s(name);
  // "de_CH.UTF-8" is cut to "de_CH", then split into "de" and "CH", which finds 2055. "de" alone
  // has an empty territory and matches only the null row, 1031.
  s = s.substr(0, s.find_first_of(".@"));
  std::string language = s.substr(0, s.find('_'));
  std::string territory = s.find('_') == std::string::npos ? "" : s.substr(s.find('_') + 1);
  struct sRow {
    const char* language;
    const char* territory;  // null: any
    uint32 lcid;
  };
  // The first match wins, so a language's null row must come after its territory rows, or those
  // would never be reached.
  static const sRow kRows[] = {
      {"en", "GB", 2057}, {"en", "AU", 3081}, {"en", "CA", 4105}, {"en", "NZ", 5129}, {"en", "IE", 6153},
      {"en", "ZA", 7177}, {"en", "JM", 8201}, {"en", "BZ", 10249}, {"en", "TT", 11273}, {"en", "ZW", 12297},
      {"en", "PH", 13321}, {"en", nullptr, 1033}, {"fr", "BE", 2060}, {"fr", "CA", 3084}, {"fr", "CH", 4108},
      {"fr", nullptr, 1036},
      {"de", "CH", 2055}, {"de", "AT", 3079}, {"de", nullptr, 1031}, {"it", "CH", 2064}, {"it", nullptr, 1040},
      {"es", "MX", 2058}, {"es", nullptr, 3082}, {"nl", "BE", 2067}, {"nl", nullptr, 1043}, {"da", nullptr, 1030},
      {"sv", nullptr, 1053}, {"nb", nullptr, 1044}, {"nn", nullptr, 2068}, {"no", nullptr, 1044},
      {"fi", nullptr, 1035}, {"he", nullptr, 1037}, {"iw", nullptr, 1037}, {"ru", nullptr, 1049},
      {"pt", "BR", 1046}, {"pt", nullptr, 2070}, {"ja", nullptr, 1041}, {"pl", nullptr, 1045},
      {"zh", "TW", 1028}, {"zh", "HK", 3076}, {"zh", "SG", 4100}, {"zh", nullptr, 2052}, {"th", nullptr, 1054},
      {"ko", nullptr, 1042}, {"hi", nullptr, 1081}, {"ar", nullptr, 1025}, {"bg", nullptr, 1026},
      {"uk", nullptr, 1058}, {"cs", nullptr, 1029}, {"el", nullptr, 1032}, {"hu", nullptr, 1038},
      {"is", nullptr, 1039}, {"ro", nullptr, 1048}, {"sk", nullptr, 1051}, {"sq", nullptr, 1052},
      {"tr", nullptr, 1055}, {"vi", nullptr, 1066},
  };
  for (const sRow& r : kRows)
    if (language == r.language && (!r.territory || territory == r.territory)) return r.lcid;
  return 1033;
}

cJQLocaleService::cJQLocaleService() : cJQSystemService(kServiceIdLocale, kJQLocaleServicePriority) {
  // The owned locale object is never deleted through its count.
  mLocale.AddRef();
  mLocale.SetLanguage(kJQLanguageEnglish);
  mLocale.SetCountry(kJQCountryUnitedStates);
}

bool cJQLocaleService::QueryInterface(uint32 iid, void** out) {
  if (iid == kIIDJQLocaleService) {
    *out = static_cast<cIJQLocaleService*>(this);
    AddRef();
    return true;
  }
  return cJQSystemService::QueryInterface(iid, out);
}

void cJQLocaleService::AllowLanguage(sint32 language) {
  if (language > static_cast<sint32>(kJQLanguageCount)) return;
  // The first id put in turns the set from "everything allowed" into a list of the only ones
  // allowed. The current language is not checked against it.
  mAllowed.insert(language);
}

// Removing the last id leaves the set empty, which allows every language again.
void cJQLocaleService::DisallowLanguage(sint32 language) { mAllowed.erase(language); }

bool cJQLocaleService::IsLanguageAllowed(sint32 language) {
  return mAllowed.empty() || mAllowed.count(language) != 0;
}

bool cJQLocaleService::SetLanguage(uint32 language) {
  if (language == 0) language = kJQLanguageEnglish;
  // The current language returns before the allowed test, so setting it again succeeds even after
  // it was taken out of the set.
  if (language == mnLanguage) return true;
  // An unknown id would leave every name and code lookup failing.
  if (!IsLanguage(language)) return false;
  // Nothing has been changed yet, so a refused language leaves the service and its locale object
  // as they were.
  if (!IsLanguageAllowed(static_cast<sint32>(language))) return false;
  mnLanguage = language;
  mLocale.SetLanguage(language);
  // Collation, money and time follow the language; the numeric category and
  // the character types never change (numbers always use '.').
  const char* posix = kLanguages[language].posix;
  // The result of JQSetLocale is not used, so the language counts as changed even where the system
  // lacks the locale.
  for (int category : {LC_COLLATE, LC_MONETARY, LC_TIME}) JQSetLocale(category, posix);
  return true;
}

uint32 cJQLocaleService::GetUserDefaultLanguage() {
  // The first variable that is set and not empty decides. LANG=pt_BR.UTF-8 gives 1046, then
  // language 35; with none set the result is 1. The allowed set is not consulted.
  const char* name = std::getenv("LC_ALL");
  if (!name || !*name) name = std::getenv("LC_MESSAGES");
  if (!name || !*name) name = std::getenv("LANG");
  return LanguageFromLCID(JQLCIDFromPosixLocale(name));
}

// Not an exact inverse of LanguageFromLCID: 36 gives 1, which maps back to language 1, and an
// unknown id gives 1 too.
uint32 cJQLocaleService::LanguageToLCID(uint32 language) {
  language = Language(language);
  return IsLanguage(language) ? kLanguages[language].lcid : 1;
}

uint32 cJQLocaleService::LanguageFromLCID(uint32 lcid) {
  // The low 16 bits hold the language; the sort order above them is dropped, so 0x10407 is read as
  // 1031.
  const uint32 id = lcid & 0xFFFF;
  struct sRow {
    uint32 language;
    std::initializer_list<uint32> ids;
  };
  static const sRow kRows[] = {
      {2, {2057, 3081, 5129, 6153, 7177, 8201, 9225, 10249, 11273, 12297, 13321}},
      {3, {1036, 2060, 3084, 4108, 5132, 6156}},
      {4, {1031, 2055, 3079, 4103, 5127}},
      {5, {1040, 2064}},
      {6, {1034, 3082, 4106, 5130, 6154, 7178, 8202, 9226, 10250, 11274, 12298, 13322, 14346, 15370, 16394,
           17418, 18442, 19466, 20490}},
      {7, {1043, 2067}}, {8, {1030}}, {9, {1053, 2077}}, {10, {1044, 2068}}, {11, {1035}}, {12, {1037}},
      {13, {1049}}, {14, {2070}}, {15, {1041}}, {16, {1045}}, {17, {2052, 4100, 5124}}, {18, {1028, 3076}},
      {19, {1054}}, {20, {1042, 2066}}, {21, {1081}},
      {22, {1025, 2049, 3073, 4097, 5121, 6145, 7169, 8193, 9217, 10241, 11265, 12289, 13313, 14337, 15361,
            16385}},
      {23, {1026}}, {25, {1058}}, {26, {1029}}, {27, {1032}}, {28, {1038}}, {29, {1039}}, {30, {1048}},
      {32, {1051}}, {33, {1052}}, {34, {1055}}, {35, {1046}}, {42, {2058}}, {44, {1066}},
  };
  for (const sRow& r : kRows)
    for (uint32 v : r.ids)
      if (v == id) return r.language;
  // An id not listed is language 1, so 1033 and 4105 need no row.
  return 1;
}

bool cJQLocaleService::GetRuntimeLocaleName(cIJQString& out, uint32 language) {
  language = Language(language);
  if (!IsLanguage(language)) return false;
  out.AssignCString(kLanguages[language].runtime);
  return true;
}

// The caller keeps the position: start with 0 and pass the same variable each time. The step comes
// before the test, so the id passed in is not offered again.
bool cJQLocaleService::NextLanguage(uint32* language) {
  if (!language) return false;
  while (*language <= kJQLanguageCount) {
    ++*language;
    if (IsLanguageAllowed(static_cast<sint32>(*language))) return true;
  }
  ++*language;
  return false;
}

bool cJQLocaleService::HasLanguageName(cIJQString& out, uint32 language) {
  // The result is not looked at: an unknown id leaves out alone, so out must come in empty for its
  // length to mean anything.
  GetLanguageEnglishName(out, language);
  return out.Length() != 0;
}

bool cJQLocaleService::GetLanguageEnglishName(cIJQString& out, uint32 language) {
  language = Language(language);
  if (!IsLanguage(language)) return false;
  out.AssignCString(kLanguages[language].english);
  return true;
}

bool cJQLocaleService::GetLanguageNativeName(cIJQString& out, uint32 language) {
  const char* name = NativeName(Language(language));
  if (name) out.AssignCString(name);
  if (out.Length() == 0) {
    out.AssignCString("Untranslated");
    return false;
  }
  return true;
}

bool cJQLocaleService::CopyLanguageName(cIJQString& out, uint32 language) {
  cJQString local(out);
  if (!GetLanguageEnglishName(local, language)) return false;
  out.Assign(local);
  return true;
}

// Tries the ids from first to last, asks produce for the text of each and compares without regard
// to case. The first match wins, so the code "zh" finds 17 and not 18. An id for which produce
// fails is skipped. With no match out gets the fallback and the result is false; out may be null.
template <class tProduce>
bool cJQLocaleService::FindByText(const cIJQString& text, uint32 first, uint32 last, uint32 fallback, uint32* out,
                                  tProduce produce) {
  for (uint32 id = first; id <= last; ++id) {
    cJQString candidate;
    if (!produce(candidate, id)) continue;
    if (mLocale.Compare(candidate, text, false) == 0) {
      if (out) *out = id;
      return true;
    }
  }
  if (out) *out = fallback;
  return false;
}

bool cJQLocaleService::FindLanguageByEnglishName(const cIJQString& name, uint32* language) {
  return FindByText(name, 1, kJQLanguageCount, 1, language,
                    [this](cJQString& s, uint32 id) { return GetLanguageEnglishName(s, id); });
}

bool cJQLocaleService::FindLanguageByNativeName(const cIJQString& name, uint32* language) {
  return FindByText(name, 1, kJQLanguageCount, 1, language, [](cJQString& s, uint32 id) {
    // Ids without a native name must be skipped before the assignment. "English" finds 1 though 2
    // has it too, and "Untranslated" finds 10.
    const char* native = NativeName(id);
    if (!native) return false;
    s = native;
    return true;
  });
}

bool cJQLocaleService::FindLanguageByCode(const cIJQString& code, uint32* language) {
  return FindByText(code, 1, kJQLanguageCount, 1, language,
                    [this](cJQString& s, uint32 id) { return GetLanguageCode(s, id); });
}

uint32 cJQLocaleService::BaseLanguage(uint32 language) {
  language = Language(language);
  return IsLanguage(language) ? kLanguages[language].base : language;
}

bool cJQLocaleService::GetLanguageCode(cIJQString& out, uint32 language) {
  language = Language(language);
  if (!IsLanguage(language)) {
    out.AssignChars("", 0);
    return false;
  }
  out.AssignCString(kLanguages[language].code);
  return true;
}

bool cJQLocaleService::GetCountryCode(cIJQString& out, uint32 country) {
  country = Country(country);
  const char* code = IsCountry(country) ? kCountries[country].code : "";
  out.AssignCString(code);
  return *code != '\0';
}

bool cJQLocaleService::FindCountryByCode(const cIJQString& code, uint32* country) {
  return FindByText(code, 1, kJQCountryCount + 1, kJQCountryUnitedStates, country,
                    [this](cJQString& s, uint32 id) { return GetCountryCode(s, id); });
}

// No range test is made here; the country lookups test with IsCountry when an id is used. The
// language stays as it is, and the result is always true.
bool cJQLocaleService::SetCountry(uint32 country) {
  if (country == 0) country = kJQCountryUnitedStates;
  mnCountry = country;
  mLocale.SetCountry(country);
  return true;
}

uint32 cJQLocaleService::CountryLanguage(uint32 country) {
  country = Country(country);
  // 0 for an unknown country, but some rows, such as 17, hold 0 themselves, so 0 does not prove
  // the id was wrong.
  return IsCountry(country) ? kCountries[country].language : 0;
}

uint32 cJQLocaleService::LanguageCountry(uint32 language) {
  language = Language(language);
  return IsLanguage(language) ? kLanguages[language].country : kJQCountryUnitedStates;
}

bool cJQLocaleService::GetCountryEnglishName(cIJQString& out, uint32 country) {
  country = Country(country);
  if (!IsCountry(country)) {
    // A name is given even on failure. FindByText goes by the result, so this text is not compared
    // for an id outside the table.
    out.AssignCString("UnitedStates");
    return false;
  }
  out.AssignCString(kCountries[country].name);
  return true;
}

bool cJQLocaleService::FindCountryByName(const cIJQString& name, uint32* country) {
  return FindByText(name, 1, kJQCountryCount + 1, kJQCountryUnitedStates, country,
                    [this](cJQString& s, uint32 id) { return GetCountryEnglishName(s, id); });
}

cIJQLocale* cJQLocaleService::GetLocale(uint32 language) {
  // The service owns this object and takes no reference for the caller; the object follows later
  // SetLanguage calls. For another language the result is null, and CreateLocale is the way to get
  // one.
  return (language == 0 || language == mnLanguage) ? &mLocale : nullptr;
}

cIJQLocale* cJQLocaleService::CreateLocale(uint32 language) {
  cJQLocale* locale = new cJQLocale();
  // This reference belongs to the caller, who gives it back with Release. The new locale keeps its
  // language when the service changes, and the allowed set is not consulted.
  locale->AddRef();
  locale->SetLanguage(Language(language));
  locale->SetCountry(mnCountry);
  return locale;
}

void cJQLocaleService::EnumLanguageNames(std::vector<cJQString>& names) {
  names.clear();
  for (uint32 id = 1; id <= kJQLanguageCount; ++id)
    if (IsLanguageAllowed(static_cast<sint32>(id))) names.emplace_back(kLanguages[id].english);
}

void cJQLocaleService::EnumAllowedLanguages(std::vector<sint32>& languages) {
  // An empty list means that no limit is set, not that nothing is allowed.
  languages.assign(mAllowed.begin(), mAllowed.end());
}
