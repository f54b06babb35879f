/*
 * Parses an HTTP/1.x answer that arrives in pieces of any size. feed walks a state machine from
 * the status line, through the header lines, to a body framed by Content-Length, by chunked coding
 * or by the connection's close; finish is called once the connection ends. A partial line builds
 * up in line_ across calls, and headerBytes_ charges every byte up to the blank line, and of any
 * chunked trailer, against maxHeaderBytes_. Interim 1xx answers are read and dropped in turn. The
 * body is counted through but never kept, so only the final status code and header lines remain.
 */
#include "upload/HttpResponseReader.h"

#include "upload/AsciiText.h"

#include <utility>

namespace {

using AsciiText::hexValue;
using AsciiText::lower;

// A chunk-size line is a hex number and perhaps an extension; anything longer is not an answer
// we want to keep reading.
constexpr std::size_t MaxChunkSizeLine = 1024;
// 15 hex digits keep every size far from overflowing the counters.
constexpr std::size_t MaxChunkSizeDigits = 15;

// Compares byte by byte after lower(), so "content-length" matches "Content-Length".
bool equalsNoCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (lower(a[i]) != lower(b[i]))
            return false;
    }
    return true;
}

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

std::string_view trimmed(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    return text;
}

// Calls take(element) for each element of a comma-separated header value; stops when it
// returns false.
template<typename Take>
bool forEachListElement(std::string_view value, Take take)
{
    // For "gzip, chunked", take sees "gzip" and then "chunked"; a value without commas gives one
    // call, and an empty value gives one call with "".
    while (true) {
        const std::size_t comma = value.find(',');
        if (!take(trimmed(value.substr(0, comma))))
            return false;
        if (comma == std::string_view::npos)
            return true;
        value.remove_prefix(comma + 1);
    }
}

} // namespace

HttpResponseReader::HttpResponseReader(std::size_t maxHeaderBytes)
    : maxHeaderBytes_(maxHeaderBytes)
{ }

// Any partial line is dropped so no later step can act on it; feed returns at once when it finds
// the state Failed.
void HttpResponseReader::fail(std::string why)
{
    state_ = State::Failed;
    error_ = std::move(why);
    line_.clear();
}

// Appends bytes up to the next LF to line_ and consumes them, the LF included; it returns true
// only once a whole line is held, with a trailing CR removed. With line_ holding "HTTP/1.1 2", the
// bytes "00 OK\r\nX" append "00 OK\r", leave "X" behind and yield "HTTP/1.1 200 OK". False can
// also mean failure, which callers tell apart by state_.
bool HttpResponseReader::takeLine(std::string_view &bytes, std::size_t limit, const char *what)
{
    const std::size_t lf = bytes.find('\n');
    const std::size_t take = lf == std::string_view::npos ? bytes.size() : lf + 1;
    const std::size_t content = lf == std::string_view::npos ? take : lf;
    // The limit covers the whole line so far, not only this piece, so a line split across many
    // reads is still bounded.
    if (line_.size() + content > limit) {
        fail(std::string(what) + " too long");
        return false;
    }
    line_.append(bytes.substr(0, content));
    bytes.remove_prefix(take);
    if (lf == std::string_view::npos)
        return false;
    if (!line_.empty() && line_.back() == '\r')
        line_.pop_back();
    return true;
}

void HttpResponseReader::feed(std::string_view bytes)
{
    // Each turn consumes bytes or changes state; bytes left when no more are wanted are not looked
    // at.
    while (!bytes.empty() && wantsMore()) {
        if (state_ == State::Body) {
            feedBody(bytes);
            continue;
        }
        // Everything up to the end of the header block counts against one budget, so a server
        // that never ends its headers is cut off early.
        const std::size_t before = bytes.size();
        // line_ is already counted in headerBytes_.
        const std::size_t budget = maxHeaderBytes_ - headerBytes_ + line_.size();
        const bool ended = takeLine(bytes, budget, "header block");
        // before minus after counts every consumed byte, including the LF and CR.
        headerBytes_ += before - bytes.size();
        if (state_ == State::Failed)
            return;
        // takeLine's limit does not count the LF, so a line that fits there can still push the
        // total one byte past the budget.
        if (headerBytes_ > maxHeaderBytes_) {
            fail("header block too long");
            return;
        }
        if (!ended)
            continue;
        if (state_ == State::StatusLine)
            statusLineDone();
        else
            headerLineDone();
    }
}

// A body that runs until close is complete when the connection closes; any other state that still
// wants bytes fails.
void HttpResponseReader::finish()
{
    if (state_ == State::Body && bodyMode_ == BodyMode::UntilClose)
        state_ = State::Done;
    else if (wantsMore())
        fail("connection closed before the end of the answer");
}

void HttpResponseReader::statusLineDone()
{
    // "HTTP/" digit "." digit, a space, three digits, then the end or a space and a reason.
    const std::string &l = line_;
    const bool valid = l.size() >= 12 && l.compare(0, 5, "HTTP/") == 0 && isDigit(l[5]) && l[6] == '.' && isDigit(l[7])
            && l[8] == ' ' && isDigit(l[9]) && isDigit(l[10]) && isDigit(l[11]) && (l.size() == 12 || l[12] == ' ');
    // A code beginning with 0 is refused, so statusCode_ lies between 100 and 999 after this.
    if (!valid || l[9] == '0') {
        fail("not an HTTP status line");
        return;
    }
    // For "HTTP/1.1 204" this is 2*100 + 0*10 + 4 = 204.
    statusCode_ = (l[9] - '0') * 100 + (l[10] - '0') * 10 + (l[11] - '0');
    headerLines_.push_back(std::move(line_));
    line_.clear();
    state_ = State::Headers;
}

void HttpResponseReader::headerLineDone()
{
    if (line_.empty()) {
        headerBlockDone();
        return;
    }
    const std::string &l = line_;
    const std::size_t colon = l.find(':');
    // Folded continuation lines and lines without a name carry no framing; they are kept for the
    // log only.
    if (colon != std::string::npos && colon > 0 && l.front() != ' ' && l.front() != '\t') {
        // The name is the text before the first colon, and the value loses its surrounding blanks,
        // so "Content-Length:  12 " gives "12".
        const std::string_view name(l.data(), colon);
        const std::string_view value = trimmed(std::string_view(l).substr(colon + 1));
        if (equalsNoCase(name, "Content-Length")) {
            const bool valid = forEachListElement(value, [this](std::string_view element) {
                // At most 18 digits keep number below 10^18, well inside the uint64 range, so it
                // cannot wrap.
                if (element.empty() || element.size() > 18)
                    return false;
                std::uint64_t number = 0;
                for (char c : element) {
                    if (!isDigit(c))
                        return false;
                    number = number * 10 + std::uint64_t(c - '0');
                }
                // Differing lengths mean we cannot know where the body ends.
                if (sawContentLength_ && number != contentLength_)
                    return false;
                sawContentLength_ = true;
                contentLength_ = number;
                return true;
            });
            if (!valid) {
                fail("bad Content-Length");
                return;
            }
        } else if (equalsNoCase(name, "Transfer-Encoding")) {
            // Each non-empty element overwrites chunkedCoding_, so "gzip, chunked" is chunked and
            // "chunked, gzip" is not; otherCoding_ records that any coding was named at all.
            forEachListElement(value, [this](std::string_view element) {
                if (!element.empty()) {
                    // Only a final chunked coding frames the body; any other coding runs to the
                    // end of the connection.
                    chunkedCoding_ = equalsNoCase(element, "chunked");
                    otherCoding_ = true;
                }
                return true;
            });
        }
    }
    headerLines_.push_back(std::move(line_));
    line_.clear();
}

void HttpResponseReader::headerBlockDone()
{
    line_.clear();
    if (statusCode_ >= 100 && statusCode_ < 200) {
        if (statusCode_ == 101) {
            fail("unrequested protocol switch");
            return;
        }
        // An interim answer: the final one follows on the same connection.
        headerLines_.clear();
        sawContentLength_ = false;
        contentLength_ = 0;
        chunkedCoding_ = false;
        otherCoding_ = false;
        state_ = State::StatusLine;
        return;
    }
    // These codes never carry a body, whatever their headers say.
    if (statusCode_ == 204 || statusCode_ == 304) {
        state_ = State::Done;
        return;
    }
    state_ = State::Body;
    // A Transfer-Encoding outranks Content-Length: "Transfer-Encoding: gzip" together with
    // "Content-Length: 10" is read until close.
    if (otherCoding_) {
        bodyMode_ = chunkedCoding_ ? BodyMode::Chunked : BodyMode::UntilClose;
        chunkState_ = ChunkState::Size;
    } else if (sawContentLength_) {
        bodyMode_ = BodyMode::Length;
        remaining_ = contentLength_;
        if (remaining_ == 0)
            state_ = State::Done;
    } else {
        bodyMode_ = BodyMode::UntilClose;
    }
}

void HttpResponseReader::feedBody(std::string_view &bytes)
{
    switch (bodyMode_) {
    case BodyMode::Length: {
        // With remaining_ at 10 and 4 bytes given, take is 4 and remaining_ becomes 6; bytes past
        // the length are left in bytes, unconsumed.
        const std::size_t take = remaining_ < bytes.size() ? std::size_t(remaining_) : bytes.size();
        remaining_ -= take;
        bytes.remove_prefix(take);
        if (remaining_ == 0)
            state_ = State::Done;
        return;
    }
    case BodyMode::UntilClose:
        // Everything is discarded; only finish ends this mode.
        bytes = {};
        return;
    case BodyMode::Chunked:
        feedChunked(bytes);
        return;
    case BodyMode::None:
        state_ = State::Done;
        return;
    }
}

void HttpResponseReader::feedChunked(std::string_view &bytes)
{
    switch (chunkState_) {
    case ChunkState::Size: {
        // The size line has its own limit of 1024 bytes, apart from the header budget.
        if (!takeLine(bytes, MaxChunkSizeLine, "chunk size line"))
            return;
        std::size_t digits = 0;
        std::uint64_t size = 0;
        // Hex digits are read up to the first other character: "1a;name=x" gives 26 and leaves
        // ";name=x".
        while (digits < line_.size() && hexValue(line_[digits]) >= 0) {
            // A sixteenth digit fails before it is added, so size stays below 16^15, that is 2^60.
            if (digits == MaxChunkSizeDigits) {
                fail("chunk size too large");
                return;
            }
            size = size * 16 + std::uint64_t(hexValue(line_[digits]));
            ++digits;
        }
        std::string_view rest = trimmed(std::string_view(line_).substr(digits));
        // Only blanks or an extension starting with ';' may follow the digits; "1a x", or a line
        // with no digits, fails.
        if (digits == 0 || (!rest.empty() && rest.front() != ';')) {
            fail("bad chunk size");
            return;
        }
        line_.clear();
        // A zero size marks the last chunk; trailer lines follow, ending with an empty one.
        if (size == 0) {
            chunkState_ = ChunkState::Trailer;
        } else {
            remaining_ = size;
            chunkState_ = ChunkState::Data;
        }
        return;
    }
    case ChunkState::Data: {
        const std::size_t take = remaining_ < bytes.size() ? std::size_t(remaining_) : bytes.size();
        remaining_ -= take;
        bytes.remove_prefix(take);
        if (remaining_ == 0)
            chunkState_ = ChunkState::DataEnd;
        return;
    }
    case ChunkState::DataEnd:
        // Only the line end may follow the data.
        if (!takeLine(bytes, 1, "chunk end"))
            return;
        if (!line_.empty()) {
            fail("chunk data longer than its size");
            return;
        }
        chunkState_ = ChunkState::Size;
        return;
    case ChunkState::Trailer: {
        const std::size_t before = bytes.size();
        // Trailers share what is left of the header budget, counted the same way feed counts
        // header lines.
        const bool ended = takeLine(bytes, maxHeaderBytes_ - headerBytes_ + line_.size(), "trailer");
        headerBytes_ += before - bytes.size();
        if (state_ == State::Failed)
            return;
        if (headerBytes_ > maxHeaderBytes_) {
            fail("trailer too long");
            return;
        }
        if (!ended)
            return;
        // Trailer lines are dropped; the empty line ends the answer.
        if (line_.empty())
            state_ = State::Done;
        line_.clear();
        return;
    }
    }
}
