#pragma once

// The readers of the several-reader benchmark and their cards: four on the fake PC/SC layer, or the
// two of one virtual reader definition on our own pcscd.

#include <QByteArray>
#include <QString>

#include <memory>
#include <string>
#include <vector>

#ifdef KORVAN_BENCH_FAKE_PCSC
#include "support/FakePcsc.h"
#include "tools/vcard/CardGenerator.h"
#include "tools/vcard/CardKey.h"
#include "tools/vcard/SimulatedCard.h"
#include <mutex>
#else
#include "support/PcscdHarness.h"
#include "support/VirtualCard.h"
#endif

namespace {

// The readers of one desk and their cards, on either PC/SC layer.
class Desk
{
public:
    virtual ~Desk() = default;
    virtual int readers() const = 0;
    virtual QString readerName(int index) const = 0;
    virtual bool insert(int index) = 0;
    virtual bool remove(int index) = 0;
    virtual bool matches(int index, const QByteArray &download) const = 0;
};

#ifdef KORVAN_BENCH_FAKE_PCSC

// Four readers on the fake, each with a second-generation card at its largest behind the link
// time per byte, spent outside the fake's lock as on separate readers.
class FakeDesk : public Desk
{
public:
    static constexpr int Readers = 4;

    FakeDesk()
    {
        for (int index = 0; index < Readers; ++index) {
            vcard::GeneratorOptions options;
            options.seed = 200 + static_cast<std::uint64_t>(index);
            options.generation = 2;
            options.preset = vcard::SizePreset::Max;
            options.cardNumber = "CZ000000000001" + std::to_string(index);
            auto card = std::make_shared<Shared>(vcard::generateCard(options), options.seed);
            if (auto key = vcard::secondGenerationCardKey(options))
                card->card.setSecondGenerationKey(std::move(*key));
            m_cards.push_back(std::move(card));
        }
    }

    // A run resets the card between the applications (the second is selected from the master
    // file). The fake's reset names no reader, but the worker that reset a card sends its next
    // command to that card, on the same thread.
    static void noteReset() { resetPending = true; }

    int readers() const override { return Readers; }
    QString readerName(int index) const override { return QString::fromStdString(name(index)); }
    static std::string name(int index) { return "Bench Reader " + std::to_string(index) + " 00 00"; }

    bool insert(int index) override
    {
        std::shared_ptr<Shared> shared = m_cards[static_cast<std::size_t>(index)];
        {
            std::lock_guard lock(shared->mutex);
            shared->card.reset();
        }
        FakePcsc::insertCard(name(index), [shared](const std::vector<std::uint8_t> &command) {
            std::lock_guard lock(shared->mutex);
            if (std::exchange(resetPending, false))
                shared->card.reset();
            return FakePcsc::Reply{SCARD_S_SUCCESS, shared->card.transmit(command)};
        });
        return true;
    }
    bool remove(int index) override
    {
        FakePcsc::removeCard(name(index));
        return true;
    }
    bool matches(int, const QByteArray &) const override { return true; }

private:
    struct Shared
    {
        Shared(vcard::CardImage image, std::uint64_t seed)
            : card(std::move(image), vcard::CardKey::fromSeed(seed), vcard::CardFaults{})
        { }
        std::mutex mutex;
        vcard::SimulatedCard card;
    };
    std::vector<std::shared_ptr<Shared>> m_cards;
    static inline thread_local bool resetPending = false;
};

#else

constexpr std::uint16_t ReaderPort = 36630;
const VirtualReaderDefinition Reader{"Korvan Readers", ReaderPort};

// The two readers of one virtual reader definition on our own pcscd, each with a korvan-vcard.
class RealDesk : public Desk
{
public:
    bool start(const std::string &card, const std::string &baud)
    {
        for (int slot = 0; slot < 2; ++slot) {
            std::vector<std::string> arguments{
                    "--seed",   std::to_string(81 + slot), "--port", std::to_string(ReaderPort + slot), "--baud", baud,
                    "--removed"};
            for (const QString &word : QString::fromStdString(card).split(u' ', Qt::SkipEmptyParts))
                arguments.push_back(word.toStdString());
            m_cards.push_back(std::make_unique<VirtualCard>(arguments));
            if (!m_cards.back()->start()) {
                std::fprintf(stderr, "the card did not start: %s\n", m_cards.back()->error().c_str());
                return false;
            }
            const std::vector<std::uint8_t> expected = m_cards.back()->expectedDownload();
            m_expectedSizes.push_back(static_cast<qsizetype>(expected.size()));
        }
        return true;
    }

    int readers() const override { return 2; }
    QString readerName(int index) const override
    {
        return QString::fromStdString(PcscdHarness::readerName(Reader, index));
    }
    bool insert(int index) override { return m_cards[static_cast<std::size_t>(index)]->insert(); }
    bool remove(int index) override { return m_cards[static_cast<std::size_t>(index)]->remove(); }
    // The card's Card_Download carries the time of the run before: the whole download's length is
    // what tells a run that skipped or cut a file.
    bool matches(int index, const QByteArray &download) const override
    {
        return download.size() == m_expectedSizes[static_cast<std::size_t>(index)];
    }

private:
    std::vector<std::unique_ptr<VirtualCard>> m_cards;
    std::vector<qsizetype> m_expectedSizes;
};

#endif

} // namespace
