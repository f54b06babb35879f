#pragma once

// The verdict as the checks of a download find it: lines in the order of the log, and findings
// beside the lines that name them.

#include "verify/Verdict.h"
#include "verify/VerifyText.h"

#include <algorithm>
#include <string>

class VerdictBuilder
{
public:
    void line(std::string text) { m_verdict.lines.push_back(std::move(text)); }

    void fail(FindingKind kind, int generation, const std::string &item, const std::string &text)
    {
        m_verdict.findings.push_back({kind, generation, item, text});
        line("- error: " + item + ": " + text);
    }

    void expired(std::uint32_t on, const std::string &item)
    {
        if (!m_verdict.certificateExpiredOn || on < *m_verdict.certificateExpiredOn) {
            m_verdict.certificateExpiredOn = on;
            m_verdict.expiredCertificate = item;
        }
    }

    void rootUsed(const RootUsed &root)
    {
        if (std::find(m_verdict.rootsUsed.begin(), m_verdict.rootsUsed.end(), root) == m_verdict.rootsUsed.end())
            m_verdict.rootsUsed.push_back(root);
    }

    std::size_t findingCount() const { return m_verdict.findings.size(); }
    Verdict &verdict() { return m_verdict; }

private:
    Verdict m_verdict;
};
