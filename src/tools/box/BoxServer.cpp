/*
 * Forwards each BoxServer call to the platform's Impl, which MakeImpl builds from the transport
 * source compiled in. Path and FileName return references into that Impl, so they stay valid only
 * while the server lives.
 */
#include "box/BoxServer.h"

namespace ktv::tools {

BoxServer::BoxServer(VirtualBox& box, Options options)
    : impl_(MakeImpl(*this, box, std::move(options)))
{
}

BoxServer::~BoxServer() = default;

bool BoxServer::Listen(std::string& error) { return impl_->Listen(error); }

const std::string& BoxServer::Path() const { return impl_->path_; }

const std::string& BoxServer::FileName() const { return impl_->fileName_; }

int BoxServer::Run(int signalFd, std::string& error) { return impl_->Run(signalFd, error); }

void BoxServer::Stop() { impl_->Stop(); }

void BoxServer::Close() { impl_->Close(); }

} // namespace ktv::tools
