// Joining a room that another room server hosts. The lobby lists such a
// room with its server's address (which only servers write to the shared
// directory; nothing a peer sends can set it). The client opens a second
// link to that server, presents the same session, joins the room there and
// only then says goodbye to its own server, so a failure anywhere on the
// way leaves it where it was. What the other server sends is held until the
// join is decided: the game sees a join's callbacks, as on its own server.
#include "platform/net/network_client_impl.h"

namespace Kelt {

using namespace netcodec;
using namespace netclient;

namespace {

void SendOn(NetworkClient& c, uint32_t link, const std::vector<uint8_t>& bytes, NetworkClient::Stats& stats) {
  SendRaw(c, c.connector(), link, bytes, true, stats);
}

std::string CauseText(DisconnectCause cause) {
  switch (cause) {
    case DisconnectCause::InvalidAuthentication: return "refused the session";
    case DisconnectCause::InvalidRegion: return "does not host this region";
    case DisconnectCause::MaxCcuReached: return "is full";
    default: return std::string("cannot be reached (") + ToString(cause) + ")";
  }
}

}  // namespace

void netclient::AbortMove(NetworkClient& c, NetworkClient::Impl& impl, NetworkClient::Stats& stats) {
  std::unique_ptr<ServerMove> mv = std::move(impl.move);
  if (!mv || !mv->link || !c.connector()) return;
  if (mv->onMaster) {
    Msg m(impl, C2S::Bye);
    SendOn(c, mv->link, m.bytes, stats);
  }
  // The connector hands a closed link's endpoint nothing more: the inbox may go.
  c.connector()->Close(mv->link);
}

bool NetworkClient::JoinElsewhere(const std::string& address, std::string name, std::string password) {
  auto mv = std::make_unique<ServerMove>();
  mv->inbox = std::make_unique<LinkInbox>(*this);
  mv->address = address;
  mv->room = std::move(name);
  mv->password = std::move(password);
  mv->deadline = device_.localClock() + kMoveTimeout;
  state_ = ClientState::Joining;
  mv->link = connector_->OpenAt(*mv->inbox, address);
  ServerMove& m = *mv;
  impl_->move = std::move(mv);
  if (!m.link) {
    FailMove(NetError::ServerUnreachable, "The room's server at " + address + " cannot be reached");
    return true;
  }
  Msg hello(*impl_, C2S::Hello);
  hello.w.Str(settings_.appVersion);
  hello.w.Str(currentRegion_.empty() ? settings_.region : currentRegion_);
  hello.w.Str(nickName_);
  hello.w.Str(settings_.authToken);
  SendOn(*this, m.link, hello.bytes, stats_);
  return true;
}

// Called first in every network phase while a move is under way.
void NetworkClient::AdvanceMove() {
  ServerMove* mv = impl_->move.get();
  if (!mv) return;
  auto& held = mv->inbox->held;
  for (; mv->read < held.size(); ++mv->read) {
    Reader r(held[mv->read]);
    auto type = static_cast<S2C>(r.U8());
    switch (type) {
      case S2C::Connected: mv->userId = r.Str(); break;
      case S2C::ConnectedToMaster: {
        mv->region = r.Str();
        if (!r.ok() || mv->onMaster) break;
        mv->onMaster = true;
        // The clock request goes first, so the room's clock is known when it is joined.
        Msg t(*impl_, C2S::TimeRequest);
        t.w.F64(device_.localClock());
        SendOn(*this, mv->link, t.bytes, stats_);
        Msg j(*impl_, C2S::JoinRoom);
        j.w.Str(mv->room);
        j.w.Str(nickName_);
        j.w.Str(mv->password);
        SendOn(*this, mv->link, j.bytes, stats_);
        break;
      }
      case S2C::TimeResponse: {
        double sent = r.F64(), server = r.F64();
        if (!r.ok()) break;
        double now = device_.localClock();
        mv->rtt = std::max(0.0, now - sent);
        mv->clockOffset = server + mv->rtt / 2.0 - now;
        mv->haveClock = true;
        break;
      }
      case S2C::Disconnected: {
        auto cause = static_cast<DisconnectCause>(r.U8());
        if (!r.ok()) break;
        NetError code = cause == DisconnectCause::InvalidAuthentication || cause == DisconnectCause::InvalidRegion
                            ? NetError::NotAllowed
                            : NetError::ServerUnreachable;
        return FailMove(code, "The room's server at " + mv->address + " " + CauseText(cause));
      }
      case S2C::JoinFailed: {
        auto code = static_cast<NetError>(r.I32());
        std::string text = r.Str();
        if (!r.ok()) break;
        return FailMove(code, text);
      }
      case S2C::JoinedRoom: return FinishMove(mv->read);
      default: break;  // nothing else comes before the join's answer
    }
    if (!r.ok()) {
      ++stats_.dropped;
      return FailMove(NetError::ServerUnreachable, "The room's server at " + mv->address + " sent a malformed answer");
    }
  }
  if (device_.localClock() >= mv->deadline)
    FailMove(NetError::ServerUnreachable, "The room's server at " + mv->address + " did not answer");
}

// The other server let the client in: its link becomes the client's.
void NetworkClient::FinishMove(size_t joinedAt) {
  std::unique_ptr<ServerMove> mv = std::move(impl_->move);
  if (connector_ && impl_->link) {
    Msg bye(*impl_, C2S::Bye);
    KELT_SEND(bye, true);
    connector_->Close(impl_->link);
  }
  // What the old server had still queued (lobby lists, clock answers) is void.
  impl_->inbox.clear();
  impl_->held.clear();
  impl_->link = mv->link;
  mv->inbox->forward = true;
  for (size_t i = joinedAt; i < mv->inbox->held.size(); ++i) impl_->inbox.push_back(std::move(mv->inbox->held[i]));
  mv->inbox->held.clear();
  impl_->linkInbox = std::move(mv->inbox);
  userId_ = mv->userId;
  if (!mv->region.empty()) currentRegion_ = mv->region;
  // Every server has a clock of its own.
  impl_->haveClock = mv->haveClock;
  impl_->clockOffset = mv->clockOffset;
  impl_->bestRtt = mv->haveClock ? mv->rtt : 1e9;
  impl_->lastRtt = mv->rtt;
  impl_->nextTimeRequest = mv->haveClock ? device_.localClock() + kTimeRequestInterval : -1e300;
}

// The join failed: the client is still on its own server, and hears of it
// as of a join refused there.
void NetworkClient::FailMove(NetError code, const std::string& text) {
  std::string room = impl_->move ? impl_->move->room : std::string();
  AbortMove(*this, *impl_, stats_);
  Debug::LogWarning("Joining room \"" + room + "\" on another server failed: " + text);
  PushLocal(*impl_, Encode(S2C::JoinFailed, [&](Writer& w) {
    w.VarI(static_cast<int>(code));
    w.Str(text);
  }));
}

void NetworkClient::OnConnectorGone(NetworkConnector& connector) {
  if (connector_ == &connector) connector_ = nullptr;
}

}  // namespace Kelt
