/*
 * Builds and sends the upload request, then reports what happened. UploadFile converts the typed
 * texts to Windows-1250 and parses the configured address. It draws a multipart boundary that
 * should occur nowhere in the content, joins head and body into one buffer, picks a proxy and
 * hands the buffer to HttpClient::exchange. Each path reports through the UploadReporter: a
 * starting status, then either one failure log line with a failure status, or the status code and
 * cleaned header lines. Each helper builds one part of the request on its own.
 */
#include "upload/Upload.h"

#include "download/Windows1250.h"
#include "upload/VerInfo.h"

#include <QDateTime>

#include <random>

namespace {

// Status used by fail unless a caller passes another one.
const QString FailedText = QStringLiteral("Odeslání souboru na server selhalo");

// A boundary that occurs in the content would cut the body short on the server; redrawn so
// that can never happen. A handful of draws is more than enough in practice.
constexpr int MaxBoundaryDraws = 64;

// True when the candidate boundary appears in any field value or in the file bytes, the case
// DrawUploadBoundary draws again for.
bool boundaryOccursIn(const QByteArray &boundary, const UploadForm &form, QByteArrayView data)
{
    return form.company.contains(boundary) || form.user.contains(boundary) || form.password.contains(boundary)
            || form.fileName.contains(boundary) || data.indexOf(boundary) >= 0;
}

// Appends one text part: delimiter line, Content-Disposition naming the field, blank line, then
// the value and CRLF.
void appendFormField(QByteArray &body, const QByteArray &boundary, const char *name, const QByteArray &value)
{
    body += "--" + boundary + "\r\n";
    body += QByteArray("Content-Disposition: form-data; name=\"") + name + "\"\r\n";
    body += "\r\n";
    body += value + "\r\n";
}

} // namespace

QString UploadUserAgent(const QString &versionText)
{
    return QStringLiteral("Mozilla/4.0 (compatible; MK Korvan ") + versionText + QLatin1Char(')');
}

QString MakeUploadBoundary(std::uint32_t number)
{
    // The number is padded to eight hex digits with '0' and upper-cased, so 255 gives 000000FF and
    // every boundary has the same length.
    return QStringLiteral("-----------") + QStringLiteral("%1").arg(number, 8, 16, QLatin1Char('0')).toUpper()
            + QStringLiteral("_Synapse_boundary");
}

QByteArray DrawUploadBoundary(std::uint32_t seed, const UploadForm &form, QByteArrayView data)
{
    // The same seed always yields the same sequence, so the same seed, form and data give the same
    // boundary.
    std::mt19937 generator(seed);
    std::uniform_int_distribution<std::uint32_t> numbers(0, 0x7FFFFFFE);
    QByteArray boundary = MakeUploadBoundary(numbers(generator)).toLatin1();
    // The first draw happens above and up to 63 more follow. If every draw occurs in the content,
    // the last one is returned.
    for (int draw = 1; draw < MaxBoundaryDraws && boundaryOccursIn(boundary, form, data); ++draw)
        boundary = MakeUploadBoundary(numbers(generator)).toLatin1();
    return boundary;
}

std::uint32_t MillisecondsSinceMidnightUtc()
{
    // msecsSinceStartOfDay lies in 0..86399999, which fits in 32 bits.
    return std::uint32_t(QDateTime::currentDateTimeUtc().time().msecsSinceStartOfDay());
}

std::optional<QByteArray> ToWindows1250(const QString &text)
{
    bool complete = false;
    // toWindows1250 reports through complete whether every character had a byte. A partial
    // conversion is dropped rather than returned.
    QByteArray bytes = toWindows1250(text, &complete);
    if (!complete)
        return std::nullopt;
    return bytes;
}

QByteArray BuildUploadBody(const QByteArray &boundary, const UploadForm &form, QByteArrayView data)
{
    QByteArray body;
    // 800 bytes allows for the fixed header lines, field names and repeated boundaries, so the
    // body usually grows without reallocating.
    body.reserve(800 + form.company.size() + form.user.size() + form.password.size() + form.fileName.size()
                 + data.size());
    appendFormField(body, boundary, "idkod", form.company);
    appendFormField(body, boundary, "jmeno", form.user);
    appendFormField(body, boundary, "heslo", form.password);
    appendFormField(body, boundary, "zalozka", "archiv_tachokaret");
    appendFormField(body, boundary, "it", "0");
    appendFormField(body, boundary, "dalsi", "Importovat");
    body += "--" + boundary + "\r\n";
    body += "Content-Disposition: form-data; name=\"file\"; filename=\"" + form.fileName + "\"\r\n";
    body += "Content-Type: application/octet-stream\r\n";
    body += "\r\n";
    body.append(data);
    // The CRLF before the closing delimiter belongs to the delimiter, not to the file bytes. The
    // trailing "--" marks the end of the multipart body.
    body += "\r\n--" + boundary + "--\r\n";
    return body;
}

QByteArray BuildUploadRequestHead(const UploadAddress &address, const QByteArray &userAgent, const QByteArray &boundary,
                                  qsizetype contentLength)
{
    QByteArray head;
    // The path comes from ParseUploadAddress, which lets only printable ASCII without spaces
    // through, so it cannot split the request line.
    head += "POST " + QByteArray::fromStdString(address.path) + " HTTP/1.0\r\n";
    head += "Host: " + QByteArray::fromStdString(address.hostAndPort()) + "\r\n";
    // Sent although the connection serves this one request; fleet servers have always seen them.
    head += "Keep-Alive: 300\r\n";
    head += "Connection: keep-alive\r\n";
    head += "User-Agent: " + userAgent + "\r\n";
    head += "Content-Type: multipart/form-data; boundary=" + boundary + "\r\n";
    // contentLength counts the body alone, not this head; UploadFile passes body.size().
    head += "Content-Length: " + QByteArray::number(contentLength) + "\r\n";
    head += "\r\n";
    return head;
}

QString UploadStatusText(int statusCode)
{
    switch (statusCode) {
    case 401:
        return QStringLiteral("Odeslání souboru na server selhalo: chybné přihlašovací údaje");
    case 409:
        return QStringLiteral("Odeslání souboru na server selhalo: duplicitní soubor");
    case 200:
        return QStringLiteral("Čtení karty dokončeno, soubor byl odeslán na server");
    default:
        return QStringLiteral("Odeslání souboru na server selhalo: neznámá chyba");
    }
}

QString ProxyCredentialsStatusText()
{
    return QStringLiteral("Odeslání souboru na server selhalo: chybné přihlašovací údaje k proxy serveru");
}

QString UploadLogLine(std::string_view line)
{
    // Bytes below 0x20 and DEL become '?' before decoding, so a CR or LF in an answer cannot add
    // lines to the log. Bytes of 0x80 and above are left to the Windows-1250 decoding.
    QByteArray bytes(line.data(), qsizetype(line.size()));
    for (char &c : bytes) {
        if (std::uint8_t(c) < 0x20 || c == 0x7F)
            c = '?';
    }
    return fromWindows1250(bytes);
}

UploadOutcome UploadFile(UploadReporter &reporter, const UploadInput &input)
{
    UploadOutcome outcome;
    // fail logs the reason, sets the status, stores the reason and returns a copy of outcome.
    // Fields set before the call, such as cancelled or the proxy codes, leave with it.
    auto fail = [&reporter, &outcome](std::string reason, const QString &status = FailedText) {
        reporter.AddLog(QStringLiteral("HTTP Upload failed: ") + QString::fromStdString(reason));
        reporter.SetStatus(status);
        outcome.failureReason = std::move(reason);
        return outcome;
    };
    reporter.SetStatus(QStringLiteral("Odesílám soubor na server..."));

    // Converted with toLatin1 when the head is built.
    const QString userAgent = UploadUserAgent(TVersionInfo::FileVersionText());

    // A URL that is not https, or does not parse, ends the upload as a failed exchange.
    const std::optional<UploadAddress> address = ParseUploadAddress(input.uploadUrl);

    // The window only lets the user type what Windows-1250 holds; should anything else arrive,
    // nothing is sent rather than credentials or a file name with characters replaced.
    const std::optional<QByteArray> company = ToWindows1250(input.company);
    const std::optional<QByteArray> user = ToWindows1250(input.user);
    const std::optional<QByteArray> password = ToWindows1250(input.password);
    const std::optional<QByteArray> fileName = ToWindows1250(input.fileName);
    if (!address || !company || !user || !password || !fileName)
        return fail(!address ? "not an https address" : "text without Windows-1250 bytes");
    const UploadForm form{*company, *user, *password, *fileName};

    // Re-seeded from the clock at every upload.
    const QByteArray boundary = DrawUploadBoundary(MillisecondsSinceMidnightUtc(), form, input.data);

    const QByteArray body = BuildUploadBody(boundary, form, input.data);
    // Head and body go into one buffer, so exchange gets the whole request at once.
    QByteArray request = BuildUploadRequestHead(*address, userAgent.toLatin1(), boundary, body.size());
    request += body;

    const ProxyChoice proxy = ChooseProxy(input.proxy, address->host, input.environment);
    // A non-empty error from ChooseProxy ends the upload before exchange is called.
    if (!proxy.error.empty())
        return fail(proxy.error);
    if (proxy.proxy)
        reporter.AddLog(
                QStringLiteral("HTTP Upload: via proxy %1 (%2)")
                        .arg(QString::fromStdString(proxy.proxy->hostAndPort()), QString::fromStdString(proxy.source)));
    else if (proxy.exempted)
        reporter.AddLog(
                QStringLiteral("HTTP Upload: direct, no_proxy names %1").arg(QString::fromStdString(address->host)));

    HttpClient client(input.limits);
    const HttpResult result =
            client.exchange(*address, std::string_view(request.constData(), std::size_t(request.size())), input.cancel,
                            proxy.proxy ? &*proxy.proxy : nullptr);
    // completed stays false here. The cancel flag and proxy details are copied into outcome before
    // fail returns it.
    if (!result.completed) {
        outcome.cancelled = result.cancelled;
        outcome.proxyStatusCode = result.proxyStatusCode;
        outcome.proxyCredentialsRefused = result.proxyCredentialsRefused;
        // A 407 puts the office's proxy in question, not the fleet server's credentials.
        return fail(result.error.empty() ? std::string("no answer") : result.error,
                    result.proxyCredentialsRefused ? ProxyCredentialsStatusText() : FailedText);
    }
    // The log gets the prefix and the code on lines of their own, then each header line, then an
    // empty line.
    reporter.AddLog(QStringLiteral("HTTP Upload: "));
    reporter.AddLog(QString::number(result.statusCode));
    for (const std::string &line : result.headerLines)
        reporter.AddLog(UploadLogLine(line));
    reporter.AddLog(QString());
    // Any answer read to its end counts as completed, even a 401 or 409; only the status text
    // tells them apart.
    reporter.SetStatus(UploadStatusText(result.statusCode));
    outcome.completed = true;
    outcome.statusCode = result.statusCode;
    return outcome;
}
