/*
 * Builds a made-up PKI of both generations once per process and writes synthetic driver-card
 * downloads signed under it. The constructor signs every certificate from key members declared in
 * the header: RSA certificates by the issuer's RSA key and CV certificates by the issuer's EC key,
 * so the certificates chain from roots through member-state CAs to the card, and the two roots
 * sign themselves. fixtureDownload writes records as a 5-byte header plus content, using
 * repeatable filler bytes from fileContent. It lets the caller's edit change each file and then
 * signs the result with the card's key. splicedDownload recombines two such downloads by record
 * type.
 */
#include "FixturePki.h"

#include <algorithm>
#include <cstdint>

using namespace FixtureCertificates;

namespace {

constexpr Reference MemberStateReference{0x1A, 'C', 'Z', ' ', 0x01, 0xFF, 0xFF, 0x01};
constexpr Reference OtherMemberStateReference{0x0D, 'D', ' ', ' ', 0x01, 0xFF, 0xFF, 0x01};
// The two card references differ only in their fourth byte, so the two cards differ in serial and
// nothing else here.
constexpr Reference CardReference{0x00, 0x00, 0x00, 0x01, 0x01, 0x24, 0x01, 0xA5};
constexpr Reference OtherCardReference{0x00, 0x00, 0x00, 0x02, 0x01, 0x24, 0x01, 0xA5};
// Both second-generation CA references share the first four bytes of MemberStateReference and
// differ from it, and from each other, only in the fifth.
constexpr Reference MemberStateCaReference{0x1A, 'C', 'Z', ' ', 0x02, 0xFF, 0xFF, 0x01};
constexpr Reference LaterMemberStateCaReference{0x1A, 'C', 'Z', ' ', 0x03, 0xFF, 0xFF, 0x01};
// A card's certificates of both generations name it by its extended serial number, as EF ICC holds it.
constexpr Reference CardSignReference = CardReference;
constexpr Reference OtherCardSignReference = OtherCardReference;

// Certificate type codes passed to firstGeneration and secondGeneration; DriverCard serves both
// the first-generation card certificate and cardMaCertificate.
constexpr std::uint8_t MemberState = 0;
constexpr std::uint8_t DriverCard = 1;
constexpr std::uint8_t Erca = 13;
constexpr std::uint8_t Msca = 14;
constexpr std::uint8_t DriverCardSign = 17;

// Seconds since the Unix epoch at midnight UTC of the date, narrowed to 32 bits; every date used
// here, up to 2058, stays below 2^32 seconds, which runs out early in 2106.
std::uint32_t at(int year, unsigned month, unsigned day)
{
    return static_cast<std::uint32_t>(fixtureTime(year, month, day).time_since_epoch().count());
}

// Writes one record: the file identifier in two big-endian bytes, the type byte, the content
// length in two big-endian bytes, then the content. For 0x0501 with 17 bytes the header is 05 01,
// type, 00 11. The length keeps only 16 bits, so content must stay under 65536 bytes; the largest
// table entry, 32482, fits.
void appendRecord(Bytes &download, std::uint16_t fileId, std::uint8_t type, std::span<const std::uint8_t> content)
{
    download.push_back(static_cast<std::uint8_t>(fileId >> 8));
    download.push_back(static_cast<std::uint8_t>(fileId));
    download.push_back(type);
    download.push_back(static_cast<std::uint8_t>(content.size() >> 8));
    download.push_back(static_cast<std::uint8_t>(content.size()));
    download.insert(download.end(), content.begin(), content.end());
}

// Byte i is (fileId + 7·i) mod 256, so equal arguments always give equal bytes and different
// identifiers give different bytes; for 0x0501 the content starts 01 08 0F.
Bytes fileContent(std::uint16_t fileId, std::size_t size)
{
    Bytes content(size);
    for (std::size_t i = 0; i < size; ++i)
        content[i] = static_cast<std::uint8_t>((fileId + i * 7) & 0xFF);
    return content;
}

// A file identifier and its content size before largestFile cuts it.
struct FileSize
{
    std::uint16_t fileId;
    std::size_t size;
};

// The largest sizes of a driver card's files.
constexpr FileSize FirstGenerationFiles[] = {
        {0x0501, 10},    {0x0520, 143},  {0x050E, 4},    {0x0521, 53}, {0x0502, 1728}, {0x0503, 1152},
        {0x0504, 13780}, {0x0505, 6202}, {0x0506, 1121}, {0x0507, 19}, {0x0508, 46},   {0x0522, 280},
};
// Begins with the same twelve identifiers in the same order as the first-generation table, some
// with larger sizes, then adds eight more; table order is the order records are written in.
constexpr FileSize SecondGenerationFiles[] = {
        {0x0501, 17},   {0x0520, 143},   {0x050E, 4},     {0x0521, 53},    {0x0502, 3168},
        {0x0503, 1152}, {0x0504, 13780}, {0x0505, 9602},  {0x0506, 2354},  {0x0507, 19},
        {0x0508, 46},   {0x0522, 562},   {0x0523, 2002},  {0x0524, 6050},  {0x0525, 10},
        {0x0526, 562},  {0x0527, 1682},  {0x0528, 19042}, {0x0529, 32482}, {0x0530, 1682},
};

} // namespace

// Midnight UTC of the given civil date, since sys_days counts whole days from the Unix epoch.
std::chrono::sys_seconds fixtureTime(int year, unsigned month, unsigned day)
{
    using namespace std::chrono;
    return sys_seconds{sys_days{std::chrono::year{year} / std::chrono::month{month} / std::chrono::day{day}}};
}

// Noon UTC on 1 June 2025. The latest effective date among the certificates is 1 July 2024
// (laterCardSignCertificate) and the earliest expiry is 1 March 2029 (cardMaCertificate), so this
// moment lies inside every validity period.
std::chrono::sys_seconds fixtureDownloadTime()
{
    return fixtureTime(2025, 6, 1) + std::chrono::hours(12);
}

// A function-local static: C++ initialises it thread-safely on the first call only, and every
// later call returns the same object.
const FixturePki &FixturePki::shared()
{
    static const FixturePki pki;
    return pki;
}

// Every certificate here depends only on key members, which are constructed before this body runs,
// so the certificate statements may come in any order. RSA certificates take the issuer key, then
// authority reference, type, expiry and holder reference, then the subject key. CV certificates
// add an effective date before the expiry.
FixturePki::FixturePki()
{
    europeanPublicKey = rsaRootKey(EuropeanKeyIdentifier, europeanKey);
    caCertificate = rsaCertificate(
            europeanKey, {EuropeanKeyIdentifier, firstGeneration(MemberState), at(2031, 5, 1), MemberStateReference},
            memberStateKey);
    otherCaCertificate = rsaCertificate(
            europeanKey,
            {EuropeanKeyIdentifier, firstGeneration(MemberState), at(2031, 5, 1), OtherMemberStateReference},
            otherMemberStateKey);
    cardCertificate = rsaCertificate(
            memberStateKey, {MemberStateReference, firstGeneration(DriverCard), at(2030, 6, 30), CardReference},
            cardKey);
    otherCardCertificate = rsaCertificate(
            memberStateKey, {MemberStateReference, firstGeneration(DriverCard), at(2030, 6, 30), OtherCardReference},
            otherCardKey);

    // Self-signed: signer and subject key are the same and authority and holder references match,
    // as the trust store tests require of a root.
    firstRootCertificate = cvCertificate(
            firstRootKey,
            {FirstRootReference, secondGeneration(Erca), FirstRootReference, at(2018, 6, 13), at(2052, 9, 13)},
            firstRootKey);
    secondRootCertificate = cvCertificate(
            secondRootKey,
            {SecondRootReference, secondGeneration(Erca), SecondRootReference, at(2024, 1, 1), at(2058, 4, 1)},
            secondRootKey);
    // The first root signs the second root's key, with FirstRootReference as authority and
    // SecondRootReference as holder; it expires in 2041, before the second root's own 2058.
    linkCertificate = cvCertificate(
            firstRootKey,
            {FirstRootReference, secondGeneration(Erca), SecondRootReference, at(2024, 1, 1), at(2041, 4, 1)},
            secondRootKey);
    memberStateCaCertificate = cvCertificate(
            firstRootKey,
            {FirstRootReference, secondGeneration(Msca), MemberStateCaReference, at(2023, 1, 1), at(2030, 2, 1)},
            memberStateCaKey);
    // Issued by the second root for a P-384 key. The store from trust() holds only the first root,
    // so a chain through this certificate can reach it only by way of linkCertificate.
    laterMemberStateCaCertificate = cvCertificate(
            secondRootKey,
            {SecondRootReference, secondGeneration(Msca), LaterMemberStateCaReference, at(2024, 6, 1), at(2031, 7, 1)},
            laterMemberStateCaKey);
    cardSignCertificate = cvCertificate(memberStateCaKey,
                                        {MemberStateCaReference, secondGeneration(DriverCardSign), CardSignReference,
                                         at(2024, 3, 1), at(2029, 4, 1)},
                                        cardSignKey);
    otherCardSignCertificate = cvCertificate(memberStateCaKey,
                                             {MemberStateCaReference, secondGeneration(DriverCardSign),
                                              OtherCardSignReference, at(2024, 3, 1), at(2029, 4, 1)},
                                             otherCardSignKey);
    // Certifies the same cardSignKey under the same holder as cardSignCertificate; only the type,
    // DriverCard instead of DriverCardSign, and the expiry, 1 March instead of 1 April 2029,
    // differ.
    cardMaCertificate = cvCertificate(
            memberStateCaKey,
            {MemberStateCaReference, secondGeneration(DriverCard), CardSignReference, at(2024, 3, 1), at(2029, 3, 1)},
            cardSignKey);
    // Signed by the later CA key for laterCardSignKey, a P-384 key, while keeping the card's
    // holder reference.
    laterCardSignCertificate = cvCertificate(laterMemberStateCaKey,
                                             {LaterMemberStateCaReference, secondGeneration(DriverCardSign),
                                              CardSignReference, at(2024, 7, 1), at(2029, 8, 1)},
                                             laterCardSignKey);
}

// secondRootCertificate is not added, so the store holds one root of each generation.
TrustStore FixturePki::trust(RootKind kind) const
{
    TrustStore store;
    store.addFirstGenerationRoot(europeanPublicKey, kind);
    store.addSecondGenerationRoot(firstRootCertificate, kind);
    return store;
}

Bytes fixtureDownload(const DownloadOptions &options)
{
    const FixturePki &pki = FixturePki::shared();
    const bool other = options.otherCard;
    // Runs on each file before it is recorded and signed, so any edit is still covered by a valid
    // signature. If EF Identification (0x0520) is longer than 17 bytes, it overwrites bytes 1 to
    // 16 with the card number and uses 'D' as the first letter for the other card. The result then
    // goes to options.edit if one is set. With largestFile 17, 0x0520 keeps its filler.
    const auto edited = [&](std::uint16_t fileId, int generation, Bytes content) {
        // EF Identification: the card number follows the issuing member state.
        static constexpr char CardNumber[] = "CZ12345678901234";
        if (fileId == 0x0520 && content.size() > 17) {
            std::copy_n(CardNumber, 16, content.begin() + 1);
            if (other)
                content[1] = 'D';
        }
        return options.edit ? options.edit(fileId, generation, std::move(content)) : content;
    };
    Bytes download;
    // 25 filler bytes with the card's 8-byte serial at offsets 1 to 8, the same bytes as its
    // holder references; this file and 0x0005 get no signature records.
    Bytes icc = fileContent(0x0002, 25);
    const Reference &serial = other ? OtherCardReference : CardReference;
    std::copy(serial.begin(), serial.end(), icc.begin() + 1);
    appendRecord(download, 0x0002, 0x00, edited(0x0002, 1, icc));
    appendRecord(download, 0x0005, 0x00, fileContent(0x0005, 8));
    // First-generation certificates are type 0x00 records, so splicedDownload keeps them with the
    // first part.
    appendRecord(download, 0xC100, 0x00, other ? pki.otherCardCertificate : pki.cardCertificate);
    appendRecord(download, 0xC108, 0x00, pki.caCertificate);
    // Each file gives a type 0x00 content record and then a type 0x01 record with the card's RSA
    // SHA-1 signature over the edited content. With largestFile 0 every file is empty and 0x0501
    // gets no type byte.
    for (std::size_t i = 0; i < std::size(FirstGenerationFiles) && i < options.filesPerGeneration; ++i) {
        const FileSize &file = FirstGenerationFiles[i];
        Bytes content = fileContent(file.fileId, std::min(file.size, options.largestFile));
        if (file.fileId == 0x0501 && !content.empty())
            content[0] = 0x01; // a driver card
        content = edited(file.fileId, 1, std::move(content));
        appendRecord(download, file.fileId, 0x00, content);
        appendRecord(download, file.fileId, 0x01, (other ? pki.otherCardKey : pki.cardKey).signSha1(content));
    }
    if (!options.secondGeneration)
        return download;

    // throughLink overrides otherCard: with it, the later certificate chain and laterCardSignKey
    // are used whichever card is chosen.
    const bool link = options.throughLink;
    appendRecord(download, 0xC101, 0x02,
                 link ? pki.laterCardSignCertificate
                      : (other ? pki.otherCardSignCertificate : pki.cardSignCertificate));
    appendRecord(download, 0xC108, 0x02, link ? pki.laterMemberStateCaCertificate : pki.memberStateCaCertificate);
    // Without a link certificate the card's file is all zeros, and the product downloads it so.
    appendRecord(download, 0xC109, 0x02, link ? pki.linkCertificate : Bytes(205));
    const EcKeyPair &signer = link ? pki.laterCardSignKey : (other ? pki.otherCardSignKey : pki.cardSignKey);
    // Same scheme with types 0x02 and 0x03 and an EC signature; 0x0501's first three bytes are set
    // only if at least three survive the cut.
    for (std::size_t i = 0; i < std::size(SecondGenerationFiles) && i < options.filesPerGeneration; ++i) {
        const FileSize &file = SecondGenerationFiles[i];
        Bytes content = fileContent(file.fileId, std::min(file.size, options.largestFile));
        if (file.fileId == 0x0501 && content.size() >= 3) {
            content[0] = 0x01; // a driver card,
            content[1] = 0x01; // version 2
            content[2] = 0x01;
        }
        content = edited(file.fileId, 2, std::move(content));
        appendRecord(download, file.fileId, 0x02, content);
        appendRecord(download, file.fileId, 0x03, signer.signPlain(content));
    }
    return download;
}

// Walks each download record by record, taking the length from header bytes 3 and 4: a header 05
// 01 02 00 11 spans 5 + 17 = 22 bytes. Types 0x02 and above form the second part and the rest form
// the first. The walk stops once fewer than five bytes remain. The result is firstFrom's first
// part followed by secondFrom's second part, each in its original order.
Bytes splicedDownload(const Bytes &firstFrom, const Bytes &secondFrom)
{
    const auto part = [](const Bytes &download, bool second) {
        Bytes bytes;
        std::size_t at = 0;
        while (at + 5 <= download.size()) {
            const std::size_t end = at + 5 + (std::size_t{download[at + 3]} << 8 | download[at + 4]);
            if ((download[at + 2] >= 0x02) == second)
                bytes.insert(bytes.end(), download.begin() + static_cast<std::ptrdiff_t>(at),
                             download.begin() + static_cast<std::ptrdiff_t>(end));
            at = end;
        }
        return bytes;
    };
    Bytes spliced = part(firstFrom, false);
    const Bytes second = part(secondFrom, true);
    spliced.insert(spliced.end(), second.begin(), second.end());
    return spliced;
}
