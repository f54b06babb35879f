#pragma once

// An upload request as it came over the wire, and the multipart form inside it.

#include "tools/fleetd/Connection.h"

#include <cstddef>
#include <map>
#include <optional>
#include <string>

namespace fleetd {

struct Request
{
    std::string bytes; // exactly as received
    std::size_t headSize = 0;
};

// The form fields of a multipart body: name to value, and the file part's file name.
struct Form
{
    std::map<std::string, std::string> fields;
    std::optional<std::string> fileName;
};

// The head and the Content-Length bytes of body; nothing when the peer goes away, takes too
// long or sends more than a fleet server would take.
std::optional<Request> readRequest(Connection &connection);

// What can be read of the form; a broken body gives the parts before the break.
Form parseForm(const Request &request);

} // namespace fleetd
