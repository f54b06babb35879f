/*
 * Builds the first-generation identification EFs (ICC, IC, Application_Identification,
 * Identification, Card_Download and Driving_Licence_Info), each through a FileWriter of the
 * requested size, so a smaller size cuts the structure short and a larger one leaves zero bytes
 * after it. The values come from the card clock and a SeededRandom the caller passes in. Each
 * builder advances that rng, so the number and order of its draws decide every later byte for the
 * same seed. Holder names come from fixed Czech lists converted to Windows-1250, unless the
 * options give them; the card number depends on the seed alone.
 */
#include "tools/vcard/IdentificationFiles.h"

#include "tools/vcard/Windows1250.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <string>
#include <string_view>

namespace vcard::cardfiles {
namespace {

constexpr std::uint8_t CodePageLatin2 = 0x02; // what cards declare for their names

// A failed conversion yields an empty string, which FileWriter::text then writes as padding only.
std::string windows1250(std::string_view utf8)
{
    // Only the fixed texts below pass through here, and all of them are Windows-1250 letters.
    return utf8ToWindows1250(utf8).value_or(std::string());
}

// Both names are already Windows-1250 bytes here, not UTF-8, ready to be copied byte for byte.
struct Holder
{
    std::string surname;
    std::string firstNames;
};

// generateHolder picks the surname and the first names from lists of the same gender; entries are
// UTF-8 in the source and are converted on every pick.
constexpr std::array<std::string_view, 12> MaleSurnames{"NOVÁK", "ČERNÝ", "DVOŘÁK", "PROCHÁZKA", "KUČERA",  "VESELÝ",
                                                        "HORÁK", "NĚMEC", "MAREŠ",  "ŠŤASTNÝ",   "RŮŽIČKA", "KŘÍŽ"};
constexpr std::array<std::string_view, 10> FemaleSurnames{"NOVÁKOVÁ", "DVOŘÁKOVÁ", "ČERNÁ",   "KUČEROVÁ", "HORÁKOVÁ",
                                                          "ŠŤASTNÁ",  "RŮŽIČKOVÁ", "KŘÍŽOVÁ", "ŽÁKOVÁ",   "NĚMCOVÁ"};
constexpr std::array<std::string_view, 8> MaleFirstNames{"JAN",   "JIŘÍ PETR", "TOMÁŠ",    "ŠTĚPÁN",
                                                         "LUBOŠ", "ONDŘEJ",    "JAROSLAV", "MIROSLAV ČENĚK"};
constexpr std::array<std::string_view, 8> FemaleFirstNames{"ŽANETA",  "LUCIE",      "RŮŽENA", "JIŘINA",
                                                           "MARKÉTA", "ŠÁRKA ANNA", "VĚRA",   "ZDEŇKA"};

// The bound N - 1 keeps the index inside the array: 0..11 for the 12 male surnames.
template<std::size_t N>
std::string_view pick(const std::array<std::string_view, N> &list, SeededRandom &rng)
{
    return list[rng.between(0, static_cast<std::uint32_t>(N - 1))];
}

// Names joined until they fill all 35 bytes; the cut must not leave a separator at the end,
// where it would read as padding, nor split a character (every Windows-1250 letter is one byte).
template<std::size_t N>
std::string fullLengthName(const std::array<std::string_view, N> &list, char separator, SeededRandom &rng)
{
    std::string name = windows1250(pick(list, rng));
    // Example: PROCHÁZKA (9 bytes) -DVOŘÁK (16) -RŮŽIČKA (24) -KUČERA (31) -NOVÁK (37); the resize
    // then keeps 35 bytes, ending in "NOV".
    while (name.size() < NameBytes) {
        name += separator;
        name += windows1250(pick(list, rng));
    }
    name.resize(NameBytes);
    // This happens when the name has reached 34 bytes and the separator becomes byte 35; the next
    // name is cut off entirely, so the separator is replaced with 'A'. Only the last byte is
    // checked.
    if (name.back() == separator)
        name.back() = 'A';
    return name;
}

Holder generateHolder(const GeneratorOptions &options, SeededRandom &rng)
{
    // The gender and the names are drawn even when the options override both, so the rng advances
    // the same way and the birth date drawn later in identification does not change with --surname
    // or --first-names.
    const bool female = rng.chance(40);
    Holder holder;
    if (options.fullLengthNames) {
        holder.surname = female ? fullLengthName(FemaleSurnames, '-', rng) : fullLengthName(MaleSurnames, '-', rng);
        holder.firstNames =
                female ? fullLengthName(FemaleFirstNames, ' ', rng) : fullLengthName(MaleFirstNames, ' ', rng);
    } else {
        holder.surname = windows1250(female ? pick(FemaleSurnames, rng) : pick(MaleSurnames, rng));
        holder.firstNames = windows1250(female ? pick(FemaleFirstNames, rng) : pick(MaleFirstNames, rng));
    }
    // The option strings are already Windows-1250 bytes, so they are not converted again.
    if (options.surname)
        holder.surname = *options.surname;
    if (options.firstNames)
        holder.firstNames = *options.firstNames;
    return holder;
}

// The card number has its own SeededRandom, from the seed XORed with a constant, so it draws
// nothing from the caller's rng. value_or in identification evaluates it even when a card number
// is given, without changing any other byte.
std::string generatedCardNumber(std::uint64_t seed)
{
    SeededRandom rng(seed ^ 0x636172642D6E6F2Eull);
    std::array<char, 32> text{};
    // 2 + 12 + 2 = 16 characters, exactly CardNumberBytes; the value is below 10^8, so the first
    // four digits are zero: 12345678 gives "CZ00001234567800".
    std::snprintf(text.data(), text.size(), "CZ%012llu00", static_cast<unsigned long long>(rng.next() % 100000000ull));
    return text.data();
}

} // namespace

Bytes icc(std::size_t size, SeededRandom &rng, const CardClock &clock)
{
    FileWriter file(size);
    file.byte(0, 0x03); // clock stop allowed, high level
    file.random(1, 4, rng);
    const std::uint32_t issuedDays = clock.issued / Day;
    // Month and year come from the day count with 30-day months taken modulo 12 and 365-day years,
    // so the month is always 1..12. Example: 19000 days gives month 1 + 633 % 12 = 10 and year
    // 1970 + 52 = 2022, so the bcd call writes 1022 as the bytes 10 22.
    const unsigned month = 1 + issuedDays / 30 % 12;
    const unsigned year = 1970 + issuedDays / 365;
    file.bcd(5, month * 100 + year % 100, 2);
    file.byte(7, 0x01);
    file.byte(8, 0x40);
    file.text(9, "e8-0042", 8);
    file.byte(17, 0x21);
    file.text(18, "CZ", 2);
    file.u16(20, rng.between(1, 0xFFFF));
    file.byte(22, 0x01);
    file.u16(23, rng.between(1, 0xFFFF));
    return file.take();
}

Bytes icChip(std::size_t size, SeededRandom &rng)
{
    FileWriter file(size);
    file.random(0, 8, rng);
    return file.take();
}

// Every lookup uses sizes.at, so each of 0502..0506 must be in `sizes`; a missing one throws
// std::out_of_range.
Bytes applicationIdentification(std::size_t size, const std::map<std::uint16_t, std::size_t> &sizes)
{
    // The counts describe the sizes actually used; a size off the record grid counts whole records.
    const auto sizeOf = [&sizes](std::uint16_t id) {
        return sizes.at(id);
    };
    FileWriter file(size);
    file.byte(0, 0x01); // driver card
    file.u16(1, 0x0001);
    // Integer division floors the counts and each is clamped to its field's width. With the
    // default sizes: Events 1296 / 144 = 9, Faults 864 / 48 = 18, activity 9660 - 4 = 9656,
    // vehicles (4404 - 2) / 31 = 142, places (981 - 1) / 10 = 98.
    file.byte(3, static_cast<std::uint8_t>(std::min<std::size_t>(sizeOf(0x0502) / (6 * 24), 0xFF)));
    file.byte(4, static_cast<std::uint8_t>(std::min<std::size_t>(sizeOf(0x0503) / (2 * 24), 0xFF)));
    file.u16(5,
             static_cast<std::uint32_t>(std::min<std::size_t>(sizeOf(0x0504) >= 4 ? sizeOf(0x0504) - 4 : 0, 0xFFFF)));
    file.u16(7,
             static_cast<std::uint32_t>(
                     std::min<std::size_t>(sizeOf(0x0505) >= 2 ? (sizeOf(0x0505) - 2) / 31 : 0, 0xFFFF)));
    file.byte(9,
              static_cast<std::uint8_t>(
                      std::min<std::size_t>(sizeOf(0x0506) >= 1 ? (sizeOf(0x0506) - 1) / 10 : 0, 0xFF)));
    return file.take();
}

Bytes identification(std::size_t size, const GeneratorOptions &options, SeededRandom &rng, const CardClock &clock)
{
    FileWriter file(size);
    file.byte(0, NationCzechia);
    file.text(CardNumberOffset, options.cardNumber.value_or(generatedCardNumber(options.seed)), CardNumberBytes);
    file.byte(17, CodePageLatin2);
    file.text(18, windows1250("Ministerstvo dopravy ČR"), NameBytes);
    // The issue date is written twice, at 53 and at 57.
    file.u32(53, clock.issued);
    file.u32(57, clock.issued);
    // The default expiry is 5 * 365 days (157,680,000 s) after issue, with no leap days.
    file.u32(61, options.expiry.value_or(clock.issued + 5 * 365 * Day));

    const Holder holder = generateHolder(options, rng);
    const std::uint8_t pad = options.padWithZero ? 0x00 : 0x20;
    file.byte(SurnameCodePageOffset, CodePageLatin2);
    file.text(SurnameOffset, holder.surname, NameBytes, pad);
    file.byte(FirstNamesCodePageOffset, CodePageLatin2);
    file.text(FirstNamesOffset, holder.firstNames, NameBytes, pad);
    // The birth year takes two BCD bytes for four digits; the day stops at 28, so every month
    // gives a valid date.
    file.bcd(137, rng.between(1960, 1998), 2);
    file.bcd(139, rng.between(1, 12), 1);
    file.bcd(140, rng.between(1, 28), 1);
    file.text(141, "cs", 2);
    return file.take();
}

Bytes cardDownload(std::size_t size, const CardClock &clock)
{
    FileWriter file(size);
    // The last download is placed 27 days before the card's "today".
    file.u32(0, clock.now - 27 * Day);
    return file.take();
}

Bytes drivingLicence(std::size_t size, SeededRandom &rng)
{
    FileWriter file(size);
    file.byte(0, CodePageLatin2);
    file.text(1, windows1250("Magistrát města Brna"), NameBytes);
    file.byte(36, NationCzechia);
    std::array<char, 32> number{};
    // "EA " and six zero-padded digits give 9 characters; text pads them with spaces to 16.
    std::snprintf(number.data(), number.size(), "EA %06u", rng.between(0, 999999));
    file.text(37, number.data(), 16);
    return file.take();
}

} // namespace vcard::cardfiles
