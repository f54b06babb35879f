/*
 * Verifies a card download from its raw bytes and returns the verdict. The records are read and
 * sorted into the first- and second-generation applications. Each application's certificate chain
 * and file signatures are then checked, the two applications are checked to come from one card,
 * and a closing verdict line is written. Every finding goes into one VerdictBuilder, which the
 * CertificateChains member also writes to. The order in run matters: grouping fills the
 * applications the chains read, the chains fill the ChainResults that checkOneCard compares, and
 * conclude reads everything before the verdict is moved out.
 */
#include "verify/DownloadVerifier.h"

#include "cardmodel/ApplicationIdentification.h"
#include "cardmodel/CardFiles.h"
#include "cardmodel/DownloadRecords.h"
#include "verify/CertificateChains.h"
#include "verify/DownloadApplication.h"
#include "verify/OneCard.h"
#include "verify/VerdictBuilder.h"
#include "verify/VerdictWords.h"
#include "verify/VerifyText.h"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

namespace {

// Twice the files of the largest application: room for files added to cards later, and a bound
// on the signatures a hostile file can make us check.
constexpr std::size_t MaximumFiles = 64;

class DownloadVerifier
{
public:
    DownloadVerifier(const TrustStore &trust, std::chrono::sys_seconds downloadTime)
        : m_chains(trust, downloadTime.time_since_epoch().count(), m_out)
    { }

    Verdict run(std::span<const std::uint8_t> file)
    {
        line("----- Verify signatures -----");
        std::string problem;
        const std::vector<DownloadRecords::Record> records = DownloadRecords::read(file, problem);
        // A read problem is checked before emptiness, so an empty file is reported as empty only
        // when the reader found nothing wrong with it. Grouping runs only when both checks pass.
        if (!problem.empty())
            fail(FindingKind::Malformed, 0, "Download file", "malformed: " + problem);
        else if (file.empty())
            fail(FindingKind::Malformed, 0, "Download file", "empty");
        else if (group(records)) {
            // This can happen even when records exist, because ICC and IC alone do not mark the
            // first-generation application present (see group).
            if (!m_first.present && !m_second.present)
                fail(FindingKind::Malformed, 0, "Download file", "holds no file of a tachograph application");
            // Every second-generation card holds DF Tachograph beside DF Tachograph_G2, and the
            // download of such a card both; without the first, a file that passes for a complete
            // download lacks the records that older equipment and offices read.
            if (m_second.present && !m_first.present)
                fail(FindingKind::FileMissing, 1, "DF Tachograph",
                     "missing: a second-generation download holds both applications");
            if (m_first.present)
                m_out.verdict().firstGeneration = verifyFirstGeneration();
            if (m_second.present)
                m_out.verdict().secondGeneration = verifySecondGeneration();
            // This runs after both chains so their holder references are filled in. A grouping
            // failure skips this and the card number entirely.
            checkOneCard(m_first, m_second, m_firstChain, m_secondChain, m_out);
            m_out.verdict().cardNumber = downloadCardNumber(m_first, m_second);
        }
        // This runs on every path, so a malformed or empty file still gets a verdict line in the
        // log.
        conclude();
        // The verdict is moved out of the builder, so run serves one call per verifier.
        return std::move(m_out.verdict());
    }

private:
    void line(std::string text) { m_out.line(std::move(text)); }

    void fail(FindingKind kind, int generation, const std::string &item, const std::string &text)
    {
        m_out.fail(kind, generation, item, text);
    }

    // Sorts the records into the two applications; a signature must directly follow the data of
    // its own file, and no file may appear twice.
    bool group(const std::vector<DownloadRecords::Record> &records)
    {
        m_first.generation = 1;
        m_second.generation = 2;
        for (std::size_t i = 0; i < records.size(); ++i) {
            const DownloadRecords::Record &record = records[i];
            const bool second = DownloadRecords::generation(record) == 2;
            DownloadApplication &application = second ? m_second : m_first;
            const int generation = application.generation;
            const std::string title = CardFiles::title(record.fileId, generation);
            const bool signature =
                    record.type == DownloadRecords::FirstSignature || record.type == DownloadRecords::SecondSignature;
            if (signature) {
                // A signature record is accepted only when the record just before it has the same
                // file id and a type one below its own, that is, the data of the same file. A
                // signature at the start of the file, or after another file's data or after
                // another signature, fails the whole grouping.
                const bool follows =
                        i > 0 && records[i - 1].fileId == record.fileId && records[i - 1].type == record.type - 1;
                if (!follows) {
                    fail(FindingKind::Malformed, generation, title, "signature without its file before it");
                    return false;
                }
                // The signature is attached to the newest file entry. A repeated signature never
                // reaches here, because its predecessor would be a signature rather than data.
                application.files.back().signature = record.content;
                continue;
            }
            // Duplicates are judged per application, so one file id may appear once in each
            // generation.
            if (application.find(record.fileId)) {
                fail(FindingKind::Malformed, generation, title, "appears twice in the download");
                return false;
            }
            // This is checked before pushing, so an application can hold MaximumFiles files and
            // the next distinct one fails the grouping.
            if (application.files.size() == MaximumFiles) {
                fail(FindingKind::Malformed, generation, title, "more files than a card's application holds");
                return false;
            }
            application.files.push_back({record.fileId, generation, record.content, std::nullopt, title,
                                         CardFiles::find(record.fileId, generation)});
            // A first-generation part holding only ICC and IC is therefore treated as no
            // tachograph application, while any second-generation record marks its application
            // present.
            if (second || (record.fileId != CardFiles::Icc && record.fileId != CardFiles::Ic))
                application.present = true;
        }
        return true;
    }

    GenerationResult verifyFirstGeneration()
    {
        // This generation's status is whether anything added a finding after this point, whether
        // from the chain, a signature or a missing file.
        const std::size_t findingsBefore = m_out.findingCount();
        const std::optional<RsaPublicKey> cardKey = m_chains.firstGeneration(m_first, m_firstChain);
        for (const ElementaryFile &file : m_first.files) {
            // The lambda dereferences cardKey, and checkSignature calls it only when haveCardKey
            // is true.
            checkSignature(file, cardKey.has_value(), [&](std::span<const std::uint8_t> signature) {
                return cardKey->verifySha1Signature(file.data, signature);
            });
        }
        checkRequiredFiles(m_first);
        return result(findingsBefore, m_firstChain.root);
    }

    GenerationResult verifySecondGeneration()
    {
        const std::size_t findingsBefore = m_out.findingCount();
        const std::optional<EcPublicKey> cardKey = m_chains.secondGeneration(m_second, m_secondChain);
        for (const ElementaryFile &file : m_second.files) {
            checkSignature(file, cardKey.has_value(), [&](std::span<const std::uint8_t> signature) {
                return cardKey->verify(file.data, signature);
            });
        }
        checkRequiredFiles(m_second);
        return result(findingsBefore, m_secondChain.root);
    }

    GenerationResult result(std::size_t findingsBefore, RootKind root) const
    {
        GenerationResult result;
        // Example: 4 findings before and 4 after gives Verified. Any new finding in this
        // generation, including one from its chain, gives Failed.
        result.status = m_out.findingCount() == findingsBefore ? GenerationStatus::Verified : GenerationStatus::Failed;
        result.root = root;
        return result;
    }

    template<typename Verify>
    void checkSignature(const ElementaryFile &file, bool haveCardKey, Verify verify)
    {
        // A known unsigned file that is ICC, IC or a certificate gets no log line, except the
        // second-generation card certificate, which is noted as unchecked.
        const bool isCommon = file.fileId == CardFiles::Icc || file.fileId == CardFiles::Ic;
        const bool isCertificate = file.fileId == CardFiles::CardCertificate
                || file.fileId == CardFiles::CardSignCertificate || file.fileId == CardFiles::CaCertificate
                || file.fileId == CardFiles::LinkCertificate;
        if (!file.signature) {
            // An unsigned file that the card model does not know, or knows as signed, is a missing
            // signature. A known unsigned file is only logged.
            if (!file.known || file.known->isSigned)
                fail(FindingKind::SignatureMissing, file.generation, file.title, "signed file without its signature");
            else if (!isCommon && !isCertificate)
                line("- " + file.title + ": not signed");
            else if (file.fileId == CardFiles::CardCertificate && file.generation == 2)
                line("- " + file.title + ": not checked (not used for signatures)");
            return;
        }
        // Without a card key, signatures are only noted as unchecked here; the chain has already
        // made its own findings.
        if (!haveCardKey)
            line("- " + file.title + ": signature not checked (no trusted card key)");
        else if (verify(*file.signature))
            line("- " + file.title + ": signature verified");
        else
            fail(FindingKind::SignatureInvalid, file.generation, file.title, "signature does not verify");
    }

    void checkRequiredFiles(const DownloadApplication &application)
    {
        // A missing Application Identification yields an empty span, and the card-type and version
        // tests then run on no content.
        const ElementaryFile *identification = application.find(CardFiles::ApplicationIdentification);
        const std::span<const std::uint8_t> content =
                identification ? identification->data : std::span<const std::uint8_t>();
        const bool driverCard = ApplicationIdentification::isDriverCard(content);
        const bool version2 =
                application.generation == 2 && ApplicationIdentification::secondGenerationVersion(content) == 2;
        for (const CardFiles::CardFile &file : CardFiles::files(application.generation)) {
            const bool required = file.isRequired(driverCard, version2);
            // Missing certificates were named where the chain needed them.
            const bool certificate = file.fileId == CardFiles::CardCertificate
                    || file.fileId == CardFiles::CardSignCertificate || file.fileId == CardFiles::CaCertificate;
            if (required && !certificate && !application.find(file.fileId))
                fail(FindingKind::FileMissing, application.generation, file.title, "missing from the download");
        }
    }

    void conclude()
    {
        Verdict &verdict = m_out.verdict();
        VerdictWording wording;
        // The first failure supplies the wording. Expiry information is dropped, so a failed
        // verdict never reports an expired certificate.
        if (const Finding *failure = verdict.firstFailure()) {
            verdict.overall = Overall::Failed;
            verdict.certificateExpiredOn.reset();
            verdict.expiredCertificate.clear();
            wording.failure = failure->item + ": " + failure->text;
        } else {
            // Any generation verified under a test root makes the whole verdict VerifiedTestRoot,
            // even if the other generation chained to a European root.
            const bool test = (verdict.firstGeneration.status == GenerationStatus::Verified
                               && verdict.firstGeneration.root == RootKind::Test)
                    || (verdict.secondGeneration.status == GenerationStatus::Verified
                        && verdict.secondGeneration.root == RootKind::Test);
            verdict.overall = test ? Overall::VerifiedTestRoot : Overall::VerifiedEuropeanRoot;
            // An expired but otherwise valid certificate leaves the verdict verified and only adds
            // its date and name to the wording.
            if (verdict.certificateExpiredOn) {
                wording.expiredOn = dateText(*verdict.certificateExpiredOn);
                wording.expiredCertificate = verdict.expiredCertificate;
            }
        }
        wording.overall = verdict.overall;
        line(verdictWords(VerdictPlace::Log, wording));
    }

    // This is declared before m_chains, so it is already constructed when the constructor hands it
    // to CertificateChains.
    VerdictBuilder m_out;
    CertificateChains m_chains;
    DownloadApplication m_first;
    DownloadApplication m_second;
    ChainResult m_firstChain;
    ChainResult m_secondChain;
};

} // namespace

Verdict verifyDownload(std::span<const std::uint8_t> file, const TrustStore &trust,
                       std::chrono::sys_seconds downloadTime)
{
    return DownloadVerifier(trust, downloadTime).run(file);
}
