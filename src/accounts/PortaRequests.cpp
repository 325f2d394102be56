/*
 * Builds the form body for the account script calls. Each ToForm only reads its own members and
 * returns a fresh WebForm, so building a form changes nothing in the request. The builders that
 * sign pass an identifying value, such as the name, the email or the id, to Hash together with the
 * secret; those that leave the parameter unnamed send no "hash". Where several requests share a
 * script, a "typ", "type" or "step" field tells them apart.
 */
#include "accounts/PortaRequests.h"

#include "accounts/qn_DataBaseUtils.h"

namespace Kelt::Porta {
namespace {

std::string Hash(std::string_view inputs, std::string_view secret) {
  return qn_DataBaseUtils::RequestHash(inputs, secret);
}

// An empty session leaves the field out instead of sending it blank, so a request built without a
// sign-in has no "session" at all.
void AddSession(WebForm& f, const std::string& session) {
  if (!session.empty()) f.AddField(kSessionField, session);
}

}  // namespace

WebForm LoginRequest::ToForm(std::string_view) const {
  WebForm f;
  f.AddField("name", name);
  // A remembered token ends the form early: with rememberToken "t" and remember true, only the
  // name and the token are sent, so neither the password nor the wish for a first token goes
  // along.
  if (!rememberToken.empty()) {
    f.AddField(kRememberTokenField, rememberToken);
    return f;
  }
  f.AddField("password", password);
  if (remember) f.AddField(kRememberField, 1);
  return f;
}

WebForm RegisterRequest::ToForm(std::string_view secret) const {
  WebForm f;
  f.AddField("name", name);
  f.AddField("nick", nick);
  f.AddField("password", password);
  f.AddField("kills", 0);
  f.AddField("deaths", 0);
  f.AddField("score", 0);
  f.AddField("coins", coins);
  f.AddField("email", email);
  f.AddField("multiemail", multiemail ? 1 : 0);
  f.AddField("emailVerification", emailVerificationOff ? 1 : 0);
  f.AddField("uIP", uIP);
  // The digest covers the name followed directly by the password: "ann" and "pw1" give the input
  // "annpw1".
  f.AddField("hash", Hash(name + password, secret));
  return f;
}

WebForm ResetPasswordStep1Request::ToForm(std::string_view secret) const {
  WebForm f;
  f.AddField("name", name);
  f.AddField("email", email);
  f.AddField("key", key);
  f.AddField("step", 1);
  // Step 1 signs the email and step 2 the name, although both go to the same script; keep each
  // digest input with its own step.
  f.AddField("hash", Hash(email, secret));
  return f;
}

WebForm ResetPasswordStep2Request::ToForm(std::string_view secret) const {
  WebForm f;
  f.AddField("name", name);
  f.AddField("password", password);
  f.AddField("step", 2);
  f.AddField("key", key);
  f.AddField("hash", Hash(name, secret));
  return f;
}

WebForm ChangePasswordRequest::ToForm(std::string_view secret) const {
  WebForm f;
  f.AddField("id", id);
  f.AddField("password", password);
  f.AddField("newpassword", newpassword);
  // The id is signed as decimal text, so 42 becomes "42".
  f.AddField("hash", Hash(std::to_string(id), secret));
  AddSession(f, session);
  // Added after the session, so with remember set the session is not the last field of this form.
  if (remember) f.AddField(kRememberField, 1);
  return f;
}

WebForm SaveStatsRequest::ToForm(std::string_view secret) const {
  WebForm f;
  f.AddField("kills", kills);
  f.AddField("deaths", deaths);
  f.AddField("score", score);
  f.AddField("name", name);
  // The selector is spelled "typ" for DataBase and BanList but "type" for Ban, RequestUser and
  // Support; mind the spelling when copying a builder.
  f.AddField("typ", 1);
  f.AddField("hash", Hash(name, secret));
  AddSession(f, session);
  return f;
}

WebForm AddPlayTimeRequest::ToForm(std::string_view secret) const {
  WebForm f;
  f.AddField("playTime", playTime);
  f.AddField("name", name);
  f.AddField("typ", 3);
  f.AddField("hash", Hash(name, secret));
  AddSession(f, session);
  return f;
}

WebForm ChangeNickRequest::ToForm(std::string_view secret) const {
  WebForm f;
  f.AddField("name", name);
  f.AddField("nick", nick);
  f.AddField("typ", 4);
  f.AddField("hash", Hash(name, secret));
  AddSession(f, session);
  return f;
}

WebForm SaveFriendsRequest::ToForm(std::string_view secret) const {
  WebForm f;
  f.AddField("name", name);
  f.AddField("flist", flist);
  f.AddField("typ", 5);
  f.AddField("hash", Hash(name, secret));
  AddSession(f, session);
  return f;
}

WebForm SetCoinsRequest::ToForm(std::string_view secret) const {
  WebForm f;
  f.AddField("coins", coins);
  // The account id travels as "name" here, and the digest is taken over that same id, not over a
  // login name.
  f.AddField("name", id);
  f.AddField("typ", 6);
  f.AddField("hash", Hash(std::to_string(id), secret));
  AddSession(f, session);
  return f;
}

WebForm SaveValueRequest::ToForm(std::string_view secret) const {
  WebForm f;
  f.AddField("hash", Hash(std::to_string(id), secret));  // the basic hash
  f.AddField("typ", 8);
  f.AddField("name", id);
  f.AddField("key", key);
  f.AddField("data", data);
  AddSession(f, session);
  return f;
}

WebForm BanListRequest::ToForm(std::string_view) const {
  WebForm f;
  f.AddField("typ", "0");
  return f;
}

WebForm BanCheckRequest::ToForm(std::string_view) const {
  WebForm f;
  f.AddField("typ", 1);
  f.AddField("name", name);
  return f;
}

WebForm BanRequest::ToForm(std::string_view secret) const {
  WebForm f;
  f.AddField("name", name);
  f.AddField("reason", reason);
  f.AddField("myIP", myIP);
  f.AddField("mBy", mBy);
  f.AddField("type", 1);
  f.AddField("hash", Hash(name, secret));
  AddSession(f, session);
  return f;
}

WebForm UnbanRequest::ToForm(std::string_view secret) const {
  WebForm f;
  f.AddField("name", name);
  f.AddField("mBy", mBy);
  f.AddField("type", 2);
  f.AddField("hash", Hash(name, secret));
  AddSession(f, session);
  return f;
}

WebForm SetStatusRequest::ToForm(std::string_view secret) const {
  WebForm f;
  f.AddField("name", name);
  // Sent as given, with no range check here; qn_BanManagerPro::ChangeStatus lets only 0 to 3
  // through.
  f.AddField("status", status);
  f.AddField("type", 3);
  f.AddField("hash", Hash(name, secret));
  AddSession(f, session);
  return f;
}

WebForm RequestUserRequest::ToForm(std::string_view) const {
  WebForm f;
  f.AddField("name", name);
  f.AddField("type", 2);
  // The form has no "hash", so the session is the only thing in it that tells who is asking.
  AddSession(f, session);
  return f;
}

WebForm WhoseSessionRequest::ToForm(std::string_view) const {
  WebForm f;
  f.AddField("type", "4");
  AddSession(f, session);
  return f;
}

WebForm RequestStatsRequest::ToForm(std::string_view) const {
  WebForm f;
  f.AddField("type", "3");
  return f;
}

WebForm RankingRequest::ToForm(std::string_view) const {
  WebForm f;
  f.AddField("top", top);
  return f;
}

WebForm SupportSubmitRequest::ToForm(std::string_view secret) const {
  WebForm f;
  f.AddField("hash", Hash(nick, secret));
  f.AddField("name", nick);
  f.AddField("title", title);
  f.AddField("content", content);
  f.AddField("type", 1);
  AddSession(f, session);
  return f;
}

WebForm SupportCheckRequest::ToForm(std::string_view secret) const {
  WebForm f;
  f.AddField("hash", Hash(nick, secret));
  f.AddField("name", nick);
  f.AddField("type", 2);
  AddSession(f, session);
  return f;
}

WebForm SupportListRequest::ToForm(std::string_view secret) const {
  WebForm f;
  // The literal "dev" is both the digest input and the "name" field, here and in
  // SupportAnswerRequest, so the four places have to change together.
  f.AddField("hash", Hash("dev", secret));
  f.AddField("name", "dev");
  f.AddField("type", 3);
  AddSession(f, session);
  return f;
}

WebForm SupportAnswerRequest::ToForm(std::string_view secret) const {
  WebForm f;
  f.AddField("hash", Hash("dev", secret));
  f.AddField("name", "dev");
  f.AddField("id", id);
  f.AddField("reply", reply);
  f.AddField("type", 4);
  AddSession(f, session);
  return f;
}

WebForm SupportCloseRequest::ToForm(std::string_view secret) const {
  WebForm f;
  // The nick is both signed and sent as "name"; the id picks the ticket to close.
  f.AddField("hash", Hash(nick, secret));
  f.AddField("name", nick);
  f.AddField("id", id);
  f.AddField("type", 5);
  AddSession(f, session);
  return f;
}

WebForm ShopRequest::ToForm(std::string_view secret) const {
  WebForm f;
  f.AddField("hash", Hash(name, secret));
  f.AddField("id", id);
  f.AddField("name", name);
  // The price of one item, unlike the coins of SetCoinsRequest, which are the new total.
  f.AddField("coins", coins);
  f.AddField("line", line);
  AddSession(f, session);
  return f;
}

}  // namespace Kelt::Porta
