/*
 * Reads one HTTP request from a Connection and pulls the multipart form out of it. readRequest
 * keeps reading until the head's blank line appears, then reads on until it holds the head plus
 * Content-Length bytes of body. It gives up on a peer that closes, is too slow, or sends too much.
 * parseForm works only on those stored bytes: it takes the boundary from Content-Type, walks the
 * parts between delimiters, and files each part either as a named field or, when it has a filename
 * parameter, as the form's file name.
 */
#include "tools/fleetd/Request.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <string_view>

namespace fleetd {

namespace {

using namespace std::chrono_literals;

// readRequest gives up when the head passes 64 KiB without its blank line, when the declared body
// is over 16 MiB, or when the whole request is not in by two minutes after reading began.
constexpr std::size_t MaxRequestHead = 64 * 1024;
constexpr std::size_t MaxRequestBody = 16 * 1024 * 1024;
constexpr auto MaxRequestTime = 120s;

char lower(char c)
{
    return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
}

// Takes the text after name=" up to the nearest closing quote that is followed by CRLF or by "; ".
// An absent parameter gives an empty string, and so does a value with neither ending.
std::string quotedParameter(std::string_view headers, std::string_view parameter)
{
    const std::string key = std::string(parameter) + "=\"";
    const std::size_t start = headers.find(key);
    if (start == std::string_view::npos)
        return {};
    const std::size_t valueStart = start + key.size();
    const std::size_t end = headers.find("\"\r\n", valueStart);
    const std::size_t semicolon = headers.find("\"; ", valueStart);
    const std::size_t stop = std::min(end, semicolon);
    return stop == std::string_view::npos ? std::string() : std::string(headers.substr(valueStart, stop - valueStart));
}

// The value of a header in the request head, by a case-insensitive name.
std::optional<std::string> headerValue(std::string_view head, std::string_view name)
{
    std::size_t start = head.find("\r\n");
    // Scanning begins at the first CRLF, which skips the request line. The start + 2 test stops at
    // a trailing CRLF with nothing after it.
    while (start != std::string_view::npos && start + 2 < head.size()) {
        start += 2;
        const std::size_t end = head.find("\r\n", start);
        const std::string_view line = head.substr(start, end == std::string_view::npos ? end : end - start);
        // The colon must come right after the name, so "Content-Length :" with a space does not
        // match.
        if (line.size() > name.size() && line[name.size()] == ':') {
            bool same = true;
            for (std::size_t i = 0; i < name.size(); ++i)
                same = same && lower(line[i]) == lower(name[i]);
            if (same) {
                std::string_view value = line.substr(name.size() + 1);
                while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
                    value.remove_prefix(1);
                while (!value.empty() && (value.back() == ' ' || value.back() == '\t'))
                    value.remove_suffix(1);
                return std::string(value);
            }
        }
        start = end;
    }
    return std::nullopt;
}

} // namespace

std::optional<Request> readRequest(Connection &connection)
{
    Request request;
    const auto until = std::chrono::steady_clock::now() + MaxRequestTime;
    std::array<char, 16 * 1024> buffer{};
    std::optional<std::size_t> total;
    // total stays empty until the head is complete. Each read is appended whole, so bytes beyond
    // head plus body that arrive in the same read stay in request.bytes.
    while (!total || request.bytes.size() < *total) {
        if (std::chrono::steady_clock::now() > until)
            return std::nullopt;
        const long received = connection.readSome(buffer.data(), buffer.size());
        if (received <= 0)
            return std::nullopt;
        request.bytes.append(buffer.data(), std::size_t(received));
        if (total)
            continue;
        const std::size_t headEnd = request.bytes.find("\r\n\r\n");
        if (headEnd == std::string::npos) {
            if (request.bytes.size() > MaxRequestHead)
                return std::nullopt;
            continue;
        }
        // If the blank line starts at offset 100, headSize is 104, which is the offset of the
        // first body byte.
        request.headSize = headEnd + 4;
        std::size_t length = 0;
        if (const std::optional<std::string> value =
                    headerValue(std::string_view(request.bytes).substr(0, headEnd + 2), "Content-Length")) {
            // Only one to nine plain digits are taken, which keeps stoul in range and rejects
            // signs and spaces. With no header at all, the body length is zero.
            if (value->empty() || value->size() > 9 || value->find_first_not_of("0123456789") != std::string::npos)
                return std::nullopt;
            length = std::stoul(*value);
            if (length > MaxRequestBody)
                return std::nullopt;
        }
        total = request.headSize + length;
    }
    return request;
}

Form parseForm(const Request &request)
{
    Form form;
    const std::string_view head = std::string_view(request.bytes).substr(0, request.headSize);
    const std::optional<std::string> type = headerValue(head, "Content-Type");
    if (!type)
        return form;
    const std::size_t at = type->find("boundary=");
    if (at == std::string::npos)
        return form;
    const std::string delimiter = "--" + type->substr(at + 9);
    const std::string_view body = std::string_view(request.bytes).substr(request.headSize);
    std::size_t position = body.find(delimiter);
    while (position != std::string_view::npos) {
        // A part starts after the CRLF that follows its delimiter. The closing "--boundary--" has
        // dashes there instead, which ends the loop.
        const std::size_t partStart = position + delimiter.size() + 2;
        if (partStart > body.size() || body.substr(position + delimiter.size(), 2) != "\r\n")
            break;
        const std::size_t headersEnd = body.find("\r\n\r\n", partStart);
        if (headersEnd == std::string_view::npos)
            break;
        const std::size_t next = body.find("\r\n" + delimiter, headersEnd + 4);
        if (next == std::string_view::npos)
            break;
        const std::string_view headers = body.substr(partStart, headersEnd + 2 - partStart);
        const std::string_view value = body.substr(headersEnd + 4, next - headersEnd - 4);
        const std::string name = quotedParameter(headers, "name");
        // For a file part only its file name is kept, not its content. A repeated field name keeps
        // its last value.
        if (headers.find("filename=\"") != std::string_view::npos)
            form.fileName = quotedParameter(headers, "filename");
        else
            form.fields[name] = std::string(value);
        position = next + 2;
    }
    return form;
}

} // namespace fleetd
