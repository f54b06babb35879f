/*
 * Builds a simulated driver card image from GeneratorOptions, the same every time for the same
 * seed. generateCard first fixes every file's size, using an explicit size from the options or
 * else the preset. It then fills each file in DriverCardFiles order from a stream of its own,
 * choosing the cardfiles builder by file ID. A clock derived from the seed, not the system time,
 * dates the contents. For generation 2 it adds the second-generation files and writes the second
 * application's activity file from plannedActivity, so tests can rebuild the same days. An empty
 * image means a key or certificate could not be made.
 */
#include "tools/vcard/CardGenerator.h"

#include "tools/vcard/ActivityPlan.h"
#include "tools/vcard/CardCertificates.h"
#include "tools/vcard/FileWriter.h"
#include "tools/vcard/IdentificationFiles.h"
#include "tools/vcard/RecordFiles.h"
#include "tools/vcard/SecondGenerationImage.h"
#include "tools/vcard/SeededRandom.h"

#include <algorithm>
#include <string>
#include <vector>

namespace vcard {
namespace {

using cardfiles::CardClock;
using cardfiles::Day;

// The card's "today": 2024-01-01 plus up to a year, from the seed, never the clock, so that the
// same seed gives the same bytes on every run.
constexpr std::uint32_t BaseTime = 1704067200;

// The changed seed keeps the clock apart from every file's stream. now falls within 365 days after
// BaseTime, between 06:00 and 18:00; issued lies 200 days to about four years before it.
CardClock cardClock(const GeneratorOptions &options)
{
    SeededRandom clockRandom(options.seed ^ 0x636C6F636Bull);
    CardClock clock{};
    clock.now = BaseTime + clockRandom.between(0, 365) * Day + clockRandom.between(6 * 3600, 18 * 3600);
    clock.issued = clock.now - clockRandom.between(200, 4 * 365) * Day;
    return clock;
}

// Driver Activity Data of the application (1 or 2): its size and the days planned for it. The
// second application's records start inside the buffer and run on across its end.
std::uint64_t activitySeed(const GeneratorOptions &options, int application)
{
    // For application 1 this equals the seed that the stream lambda in generateCard gives file
    // 0x0504. driverActivity and plannedActivity(options, 1) therefore start from the same value.
    return options.seed * 0x10001 + (application == 2 ? 0x47320000u : 0u) + 0x0504;
}

std::size_t activitySize(const GeneratorOptions &options, int application)
{
    // The second application's size comes only from the SecondGenerationFiles table, not from
    // options.sizes or the preset.
    if (application == 2) {
        const auto ef = std::find_if(SecondGenerationFiles.begin(), SecondGenerationFiles.end(),
                                     [](const SecondGenerationEf &file) { return file.fileId == 0x0504; });
        return ef->size;
    }
    const auto chosen = options.sizes.find(0x0504);
    return chosen != options.sizes.end() ? chosen->second : presetSize(*findEfLayout(0x0504), options.preset);
}

std::size_t secondGenerationActivityStart(const GeneratorOptions &options)
{
    // The records' start offset inside the buffer (the size less its 4 header bytes) is fixed by
    // the seed, so the records can run across the buffer's end.
    return static_cast<std::size_t>(options.seed * 7919 % (activitySize(options, 2) - 4));
}

} // namespace

std::optional<EcKey> secondGenerationCardKey(const GeneratorOptions &options)
{
    return EcKey::fromLabel(options.cardCurve,
                            "korvan test card " + std::to_string(options.seed) + " " + ecCurveName(options.cardCurve));
}

const EfLayout *findEfLayout(std::uint16_t fileId)
{
    for (const auto &layout : DriverCardFiles) {
        if (layout.fileId == fileId)
            return &layout;
    }
    return nullptr;
}

std::size_t presetSize(const EfLayout &layout, SizePreset preset)
{
    switch (preset) {
    case SizePreset::Default:
        return layout.defaultSize;
    case SizePreset::Min:
        return layout.minSize;
    case SizePreset::Max:
        return layout.maxSize;
    // Takes the multiple of 256 nearest the default size within minSize and maxSize, the lower one
    // on a tie. For default 1000, min 500 and max 2000, the candidates are 768 and 1024, and it
    // picks 1024 (24 away, against 232). If neither fits, the default size is kept.
    case SizePreset::Multiple256: {
        const std::size_t below = layout.defaultSize / 256 * 256;
        const std::size_t above = below + 256;
        const bool belowFits = below >= layout.minSize && below > 0;
        const bool aboveFits = above <= layout.maxSize;
        if (belowFits && aboveFits)
            return layout.defaultSize - below <= above - layout.defaultSize ? below : above;
        if (belowFits)
            return below;
        if (aboveFits)
            return above;
        return layout.defaultSize;
    }
    }
    return layout.defaultSize;
}

std::vector<PlannedDay> plannedActivity(const GeneratorOptions &options, int application)
{
    const std::size_t size = activitySize(options, application);
    // The buffer is the file less its 4 header bytes, matching activityFile. A file under 4 bytes
    // leaves no room, so no days are planned.
    return planActivityDays(activitySeed(options, application), cardClock(options).now, size >= 4 ? size - 4 : 0);
}

CardImage generateCard(const GeneratorOptions &options)
{
    // Every size is settled before any content is built, because applicationIdentification is
    // given the whole map.
    std::map<std::uint16_t, std::size_t> sizes;
    for (const auto &layout : DriverCardFiles) {
        const auto chosen = options.sizes.find(layout.fileId);
        sizes[layout.fileId] = chosen != options.sizes.end() ? chosen->second : presetSize(layout, options.preset);
    }

    // Every file draws from its own stream, so changing one file's size leaves the others alone.
    const auto stream = [&options](std::uint16_t fileId) {
        return SeededRandom(options.seed * 0x10001 + fileId);
    };
    const CardClock clock = cardClock(options);

    CardImage image;
    for (const auto &layout : DriverCardFiles) {
        const std::size_t size = sizes[layout.fileId];
        SeededRandom rng = stream(layout.fileId);
        Bytes content;
        switch (layout.fileId) {
        case 0x0002:
            content = cardfiles::icc(size, rng, clock);
            break;
        case 0x0005:
            content = cardfiles::icChip(size, rng);
            break;
        case 0x0501:
            content = cardfiles::applicationIdentification(size, sizes);
            break;
        case 0xC100:
        case 0xC108:
            // firstGenerationCertificate reads EF ICC from the partly built image, so it sees EF
            // ICC only if that file comes earlier in DriverCardFiles.
            content = cardfiles::firstGenerationCertificate(layout.fileId, size, image, options, rng);
            // If one certificate cannot be made, the whole card fails and an empty image is
            // returned.
            if (content.empty())
                return {};
            break;
        case 0x0520:
            content = cardfiles::identification(size, options, rng, clock);
            break;
        case 0x050E:
            content = cardfiles::cardDownload(size, clock);
            break;
        case 0x0521:
            content = cardfiles::drivingLicence(size, rng);
            break;
        case 0x0502:
            content = cardfiles::eventsOrFaults(size, 6, {0x01, 0x03, 0x05, 0x06, 0x07, 0x08}, rng, clock);
            break;
        case 0x0503:
            content = cardfiles::eventsOrFaults(size, 2, {0x35, 0x40}, rng, clock);
            break;
        case 0x0504:
            content = cardfiles::driverActivity(size, activitySeed(options, 1), clock);
            break;
        case 0x0505:
            content = cardfiles::vehiclesUsed(size, rng, clock);
            break;
        case 0x0506:
            content = cardfiles::places(size, rng, clock);
            break;
        case 0x0507:
            content = cardfiles::currentUsage(size, rng, clock);
            break;
        case 0x0508:
            content = cardfiles::controlActivity(size, rng, clock);
            break;
        case 0x0522:
            content = cardfiles::specificConditions(size, rng, clock);
            break;
        default:
            content.assign(size, 0);
            break;
        }
        // Each file goes into the master-file map or the tachograph map by its ID. downloadOrder
        // follows the table order and keeps each file's signed flag.
        auto &files = CardImage::isMasterFile(layout.fileId) ? image.masterFiles : image.tachographFiles;
        files[layout.fileId] = std::move(content);
        image.downloadOrder.push_back({layout.fileId, layout.isSigned});
    }
    if (options.generation == 2) {
        const auto key = secondGenerationCardKey(options);
        if (!key || !cardfiles::addSecondGeneration(image, options, *key))
            return {};
        // The planned days take the place of the seeded records, so that tests can compare what the
        // program shows with them.
        const std::size_t size = activitySize(options, 2);
        // This runs after addSecondGeneration and replaces whatever that put at 0x0504. It uses
        // the same start offset, so plannedActivity(options, 2) describes exactly these records.
        image.secondGenerationFiles[0x0504] =
                activityFile(size, plannedActivity(options, 2), secondGenerationActivityStart(options));
    }
    return image;
}

} // namespace vcard
