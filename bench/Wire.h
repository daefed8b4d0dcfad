// The records of one MDIO transaction as they cross the agent's socket, built with
// the library's own encoders, so that the plain-socket baselines move exactly the
// bytes that the library moves.
#pragma once

#include <cstdint>
#include <string>

#include "pellix/Request.h"
#include "quorl/Client.h"

namespace Bench {

// The request records used throughout the benchmarks.
Pellix::Request readRequest(QuorlClient::Xid xid);     // clause 45 read of one word
Pellix::Request writeRequest(QuorlClient::Xid xid);    // clause 45 write of one word
Pellix::Request blobletRequest(QuorlClient::Xid xid);  // a bloblet by its path
// The agent's answer to a read of one word.
QuorlClient::Response readResponse(QuorlClient::Xid xid);

// Whole frames (length word, header, tokens, body) of one transaction.
struct TxnFrames {
  std::string request;      // library -> agent: the present request record
  std::string requestDel;   // library -> agent: its removal
  std::string response;     // agent -> library: the response in the bus status
  std::string responseDel;  // agent -> library: the response's removal
  std::size_t outBytes() const { return request.size() + requestDel.size(); }
  std::size_t backBytes() const { return response.size() + responseDel.size(); }
};
TxnFrames txnFrames(Pellix::Request const& request, QuorlClient::Response const& response);

// The attribute id of a frame's header (negative for a removal); 0 for a frame
// too short to hold one.
std::int32_t frameAttributeId(char const* frame, std::size_t size);
// The length of the frame starting at p (length word included), or 0 when fewer
// than four bytes are there.
std::size_t frameLength(char const* p, std::size_t avail);

}  // namespace Bench
