#pragma once
// libmosquitto reads the venue's CA from a file: the venue file's copy goes
// to a file named by its content in a folder of the user's own, written once
// and shared by every client of that venue (a CA certificate is no secret,
// and a client killed outright leaves nothing new behind).

#include <string>

namespace ktv::venue {

// The file's path; empty when it could not be written.
std::string WriteCaFile(const std::string& pem);

} // namespace ktv::venue
