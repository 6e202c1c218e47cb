/*
 * Runs one XMPP sign-in session of the client and the host-visible state machine around it. The
 * constructor opens the media library in the hub role and records the owner's bare JID in a
 * mutex-guarded global. Start checks the credentials, moves the state machine to connecting,
 * builds the XMPP settings and the command shell, logs in, and then runs the calling thread's
 * message loop until Quit stops it. XMPP engine and socket events come back through
 * OnXmppClientStateChange and OnXmmpSocketClosedEvent and are turned into StateTransition calls,
 * which change state_ under state_mutex_ and report to the host outside the lock. LogOut and
 * OnNorvoCommandReceived may be called from the host's thread and reach the shell through the
 * locked Shell accessor.
 */
#include "client-core/NorvoCoreClient.h"

#include <cstring>

#include "client-core/DebugLog.h"
#include "client-core/NorvoAlbumArt.h"
#include "client-core/NorvoConnectionKeeper.h"
#include "client-core/NorvoGlobalContext.h"
#include "client-core/NorvoKernelShell.h"
#include "client-core/NorvoLogger.h"
#include "client-core/NorvoMediaDBManager.h"
#include "login/xmppauth.h"
#include "login/xmppconfig.h"
#include "login/xmpppump.h"
#include "login/xmppsocket.h"
#include "messaging/base/helpers.h"
#include "messaging/base/logging.h"
#include "messaging/base/thread.h"
#include "messaging/p2p/workerthread.h"
#include "messaging/session/sessionmanager.h"
#include "messaging/xmpp/constants.h"
#include "messaging/xmpp/xmppclient.h"
#include "messaging/xmpp/xmppclientsettings.h"
#include "streaming/NorvoMediaStreamSessionClient.h"

namespace {

// The owner's bare JID: 64 characters at most, read by stream admission on the client thread.
std::mutex g_owner_mutex;
// Guarded by g_owner_mutex. Each constructor overwrites it, so it holds the name given to the
// client constructed last.
std::string g_owner_bare_jid;
// The cut is done with std::string::resize, so the limit counts bytes: a 70-byte name keeps its
// first 64 bytes.
constexpr size_t kOwnerBareJidChars = 64;

// Gives a log label for a state machine event. Any value outside the seven listed events returns
// "FsmEvent_Unknown".
const char* FsmEventName(int event) {
  switch (event) {
    case FsmEvent_Start:
      return "FsmEvent_Start";
    case FsmEvent_LoggedIn:
      return "FsmEvent_LoggedIn";
    case FsmEvent_LogOut:
      return "FsmEvent_LogOut";
    case FsmEvent_LoggedOut:
      return "FsmEvent_LoggedOut";
    case FsmEvent_AuthFailed:
      return "FsmEvent_AuthFailed";
    case FsmEvent_ConnectionFailed:
      return "FsmEvent_ConnectionFailed";
    case FsmEvent_SysErr:
      return "FsmEvent_SysErr";
  }
  return "FsmEvent_Unknown";
}

// Falls back to "UNKNOWN" when norvo::ClientStateName returns null, so the log stream is never
// handed a null pointer.
const char* StateName(int state) {
  const char* name = norvo::ClientStateName(state);
  return name ? name : "UNKNOWN";
}

}  // namespace

// Returns a copy made under the lock, so a reader on another thread never sees the string while a
// constructor is writing it.
std::string NorvoCoreClient::OwnerBareJid() {
  std::lock_guard<std::mutex> lock(g_owner_mutex);
  return g_owner_bare_jid;
}

NorvoCoreClient::NorvoCoreClient(norvo::NorvoNativeInterface* native, const char* name)
    : native_(native) {
  LOG(LS_INFO) << "NorvoCoreClient - constructor, initializing ...";
  // Only the hub serves a library; a device build of this client has none to open.
  hub_role_ = NorvoGlobalContext::GetAppRole() == NorvoAppRole_Hub;
  if (hub_role_) {
    OpenMediaLibrary();
  } else {
    LOG(LS_INFO) << "NorvoCoreClient - constructor, device mode, no media library";
  }
  std::string owner = name ? name : "";
  // A null name becomes the empty string, which is stored as the owner.
  if (owner.size() > kOwnerBareJidChars) owner.resize(kOwnerBareJidChars);
  {
    std::lock_guard<std::mutex> lock(g_owner_mutex);
    g_owner_bare_jid = owner;
  }
  LOG(LS_INFO) << "NorvoCoreClient::Constructor done, user name: " << owner;
}

// A failed Open is only logged. SelfCheck runs only when the database is open, but the forced
// checksum calculation runs either way.
void NorvoCoreClient::OpenMediaLibrary() {
  media_db_ = std::make_unique<NorvoMediaDBManager>();
  if (!media_db_->Open()) {
    LOG(LS_ERROR) << "NorvoCoreClient constructor, db cannot be opened.";
  }
  LOG(LS_INFO) << "NorvoCoreClient - constructor, hub mode, start DB self check ...";
  if (media_db_->IsOpen()) media_db_->SelfCheck();
  NorvoMediaDBManager::RetrieveDBFileChecksum(true);
  LOG(LS_INFO)
      << "NorvoCoreClient - constructor, hub mode, DB self check done, force checksum calc only "
         "once";
}

// Closes the database first, then empties the serving map and the roster. PublishRoster then also
// empties the copy that GetRosterMap hands to other threads. The keeper is destroyed before the
// worker thread, and the shell last.
NorvoCoreClient::~NorvoCoreClient() {
  LOG(LS_INFO) << "NorvoCoreClient:De-constructor - close media db";
  media_db_.reset();
  LOG(LS_INFO) << "NorvoCoreClient:De-constructor - delete the serving map, the device map and "
                  "the roster";
  remote_node_serving_map_.clear();
  roster_.clear();
  PublishRoster();
  LOG(LS_INFO) << "NorvoCoreClient:De-constructor - delete connection keeper";
  connection_keeper_.reset();
  // The stream session client and the session manager come with the streaming sessions.
  LOG(LS_INFO) << "NorvoCoreClient:De-constructor - delete worker thread";
  worker_thread_.reset();
  // The stanza tasks belong to the XMPP client's task runner, which ended with Start.
  shell_.reset();
  LOG(LS_INFO) << "NorvoCoreClient:De-constructor - NorvoCoreClient:Destructor DONE.";
}

// Locked because the host's thread reads the state while the client thread changes it.
norvo::_ClientState NorvoCoreClient::GetClientState() {
  std::lock_guard<std::mutex> lock(state_mutex_);
  return state_;
}

void NorvoCoreClient::Report(norvo::_ClientEvent event, norvo::_ClientState state) {
  if (native_) native_->OnClientStateChanged(event, state);
}

// Only the three exact, case-sensitive texts are accepted. A rejected value leaves the previous
// protocol in place.
bool NorvoCoreClient::SetInitialProtocol(const std::string& protocol) {
  if (protocol != "jingle" && protocol != "gingle" && protocol != "hybrid") {
    LOG(LS_ERROR) << "NorvoCoreClient::SetInitialProtocol - Invalid protocol.  Must be jingle, "
                     "gingle, or hybrid.";
    return false;
  }
  initial_protocol_ = protocol;
  return true;
}

bool NorvoCoreClient::SetSecurePolicy(const std::string& policy) {
  if (policy != "disable" && policy != "enable" && policy != "require") {
    LOG(LS_ERROR) << "NorvoCoreClient::SetSecurePolicy - Invalid encryption.  Must be enable, "
                     "disable, or require.";
    return false;
  }
  secure_policy_ = policy;
  return true;
}

// Not validated. These values are read when InitPhone builds the keeper, so they must be set
// before the stream opens.
void NorvoCoreClient::SetKeepAliveTiming(int first_ms, int period_ms) {
  keep_alive_first_ms_ = first_ms;
  keep_alive_period_ms_ = period_ms;
}

// Applies the transition table under state_mutex_. For example, Start in OFFLINE goes to
// CONNECTING and reports LOGGING_IN, and LogOut in DISCONNECTING stays there and reports
// LOGGING_OUT again. Any mismatched event except SysErr returns false and reports nothing. SysErr
// reports SYSTEM_ERR with OFFLINE but leaves state_ unchanged, and then still returns false.
bool NorvoCoreClient::StateTransition(_CoreClientFsmEvent event) {
  norvo::_ClientState reported_state;
  norvo::_ClientEvent reported_event;
  {
    std::lock_guard<std::mutex> lock(state_mutex_);
    NorvoLogger::Info("NorvoCoreClient::StateTransition - Event code - %d", event);
    LOG(LS_INFO) << "NorvoCoreClient::StateTransition - Event: " << FsmEventName(event)
                 << ", current state: " << StateName(state_);
    norvo::_ClientState next = state_;
    bool accepted = true;
    if (event == FsmEvent_Start && state_ == norvo::CLIENT_STATE_OFFLINE) {
      next = norvo::CLIENT_STATE_CONNECTING;
      reported_event = norvo::CLIENT_EVENT_LOGGING_IN;
    } else if (event == FsmEvent_LoggedIn && state_ == norvo::CLIENT_STATE_CONNECTING) {
      next = norvo::CLIENT_STATE_ONLINE;
      reported_event = norvo::CLIENT_EVENT_LOGIN_OK;
    } else if (event == FsmEvent_LogOut && (state_ == norvo::CLIENT_STATE_ONLINE ||
                                            state_ == norvo::CLIENT_STATE_DISCONNECTING)) {
      next = norvo::CLIENT_STATE_DISCONNECTING;
      reported_event = norvo::CLIENT_EVENT_LOGGING_OUT;
    } else if (event == FsmEvent_LoggedOut && state_ == norvo::CLIENT_STATE_DISCONNECTING) {
      next = norvo::CLIENT_STATE_OFFLINE;
      reported_event = norvo::CLIENT_EVENT_LOGOUT_OK;
    } else if (event == FsmEvent_AuthFailed && state_ == norvo::CLIENT_STATE_CONNECTING) {
      next = norvo::CLIENT_STATE_OFFLINE;
      reported_event = norvo::CLIENT_EVENT_AUTH_ERR;
    } else if (event == FsmEvent_ConnectionFailed &&
               (state_ == norvo::CLIENT_STATE_CONNECTING || state_ == norvo::CLIENT_STATE_ONLINE)) {
      next = norvo::CLIENT_STATE_DISCONNECTING;
      reported_event = norvo::CLIENT_EVENT_NETWORK_ERR;
    } else if (event == FsmEvent_ConnectionFailed) {
      LOG(LS_INFO) << "NorvoCoreClient::StateTransition - No state transition because client is "
                      "not online, event will be ignored.";
      return false;
    } else {
      accepted = false;
    }
    if (!accepted) {
      if (event != FsmEvent_SysErr) {
        LOG(LS_ERROR) << "NorvoCoreClient::StateTransition - Unexpected state - need further "
                         "investigation.";
        return false;
      }
      // The host is told OFFLINE while state_ keeps its old value.
      reported_event = norvo::CLIENT_EVENT_SYSTEM_ERR;
      reported_state = norvo::CLIENT_STATE_OFFLINE;
    } else {
      state_ = next;
      reported_state = next;
    }
  }
  // Reported outside the lock: the host may hand the report to another thread and wait for it.
  Report(reported_event, reported_state);
  // Because of this false, callers cannot use the result to decide on Quit for SysErr. The
  // STATE_CLOSED handler therefore calls Quit unconditionally in that case.
  if (event == FsmEvent_SysErr) {
    LOG(LS_ERROR) << "NorvoCoreClient::StateTransition - Unexpected state - need further "
                     "investigation.";
    return false;
  }
  return true;
}

int NorvoCoreClient::Start(const char* name, const char* pwd, const int auth_type) {
  LOG(LS_INFO) << "NorvoCoreClient::Start - START";
  LOG(LS_INFO) << "NorvoCoreClient::Start - current state: " << StateName(GetClientState());
  // These checks return before the state machine is touched, so a missing name or password leaves
  // the state unchanged.
  if (!name || !*name) {
    LOG(LS_ERROR) << "NorvoCoreClient::Start - Name field is invalid, log in cannot proceed";
    return 1;
  }
  if (!pwd || !*pwd) {
    LOG(LS_ERROR) << "NorvoCoreClient::Start - Pwd field is invalid, log in cannot proceed";
    return 1;
  }
  // Refused unless the state is OFFLINE, for example while an earlier session is still
  // disconnecting.
  if (!StateTransition(FsmEvent_Start)) {
    LOG(LS_ERROR)
        << "NorvoCoreClient::Start - Not allowed because StateTransition() returned false.";
    return -1;
  }
  // Both literals are in the accepted sets, so this never fails. It pins the protocol and the
  // policy for each session, overriding any earlier setter calls.
  if (!SetInitialProtocol("hybrid") || !SetSecurePolicy("disable")) return 1;

  // The node and domain of the given name become the user and host. The server address is chosen
  // from the environment by domain.
  const buzz::Jid jid(name);
  buzz::XmppClientSettings settings;
  settings.set_user(jid.node());
  settings.set_host(jid.domain());
  settings.set_resource(resource_);
  settings.set_use_tls(buzz::TLS_ENABLED);
  settings.set_allow_plain(false);
  const norvo_login::XmppServerAddress server = norvo_login::ServerFromEnvironment(jid.domain());
  settings.set_server(server.host, server.port);
  settings.set_pass(pwd);
  // For OAuth 2 the token is set as well, while pwd also stays set as the password.
  if (auth_type == 2) {
    LOG(LS_INFO) << "NorvoCoreClient::Start - auth type is OATH2.";
    settings.set_auth_token(buzz::AUTH_MECHANISM_OAUTH2, pwd);
  } else {
    NorvoLogger::Info("NorvoCoreClient::Start - auth type is other, code value: %d", auth_type);
  }

  // TLS is set up by the socket itself (OpenSSL 3 needs no global initialisation).
  talk_base::AutoThread main_thread;
  {
    // Published under the lock because InitPhone and Quit use it. It points at a local object,
    // which is why it is cleared before Start returns.
    std::lock_guard<std::mutex> lock(state_mutex_);
    main_thread_ = &main_thread;
  }
  // Reset so that a failure flag left by an earlier session does not make this session's
  // STATE_CLOSED handling skip its transition.
  connection_failed_ = false;
  // Each session logs its own traffic: clients on other threads (several devices in one
  // process) must not share the held-back tails.
  DebugLog traffic_log;
  {
    // The pump lives only inside this block. xmpp_client_ is nulled and the tasks are cleared
    // before the pump is destroyed.
    XmppPump pump;
    xmpp_client_ = pump.client();
    xmpp_client_->SignalStateChange.connect(this, &NorvoCoreClient::OnXmppClientStateChange);
    xmpp_client_->SignalLogInput.connect(&traffic_log, &DebugLog::Input);
    xmpp_client_->SignalLogOutput.connect(&traffic_log, &DebugLog::Output);

    SetAllowLocalIps(true);

    auto* socket = new XmppSocket(true);  // owned by the XMPP client from DoLogin on
    // An SRV lookup on the account domain is done only when the environment's server entry asks
    // for one.
    if (server.look_up_srv) socket->set_srv_domain(jid.domain());
    socket->SignalCloseEvent.connect(this, &NorvoCoreClient::OnXmmpSocketClosedEvent);

    {
      // The host's thread may look for the shell at any moment (LogOut, transfer commands).
      std::lock_guard<std::mutex> lock(state_mutex_);
      shell_ = std::make_unique<NorvoKernelShell>(&main_thread, this);
    }
    shell_->Start();

    pump.DoLogin(settings, socket, new XmppAuth());
    // Blocks until Quit stops this thread. The login, every stanza handler and the shell's
    // commands run inside this call.
    main_thread.Run();

    LOG(LS_INFO) << "NorvoCoreClient::Start:Pump.DoLogin returned. Start disconnecting.";
    // Streaming is ended before the XMPP connection is dropped.
    EndStreaming();
    LOG(LS_INFO) << "NorvoCoreClient::Start - current state: " << StateName(GetClientState());
    // Disconnected before DoDisconnect, so the socket closing here is not taken as a connection
    // failure by OnXmmpSocketClosedEvent.
    socket->SignalCloseEvent.disconnect(this);
    pump.DoDisconnect();
    shell_->Stop();
    // The keeper posts to this thread; it must be quiet before the thread goes away.
    if (connection_keeper_) connection_keeper_->Stop();

    // Made at the end of every session that got this far, whatever the state machine holds.
    Report(norvo::CLIENT_EVENT_LOGOUT_OK, norvo::CLIENT_STATE_OFFLINE);

    // After this, no later engine state change reaches this object. The tasks pointers are cleared
    // because their owner goes away with the pump.
    xmpp_client_->SignalStateChange.disconnect(this);
    xmpp_client_ = nullptr;
    ClearTasks();
  }
  // The keeper is destroyed only after it has been stopped inside the block above.
  connection_keeper_.reset();
  {
    std::lock_guard<std::mutex> lock(state_mutex_);
    // Cleared because the AutoThread it points to is destroyed when Start returns.
    main_thread_ = nullptr;
  }
  // Returns 0 however the session ended; the outcome reaches the host only through the state
  // reports.
  return 0;
}

// On STATE_OPEN the order matters: InitPhone creates the keeper that StartConnectionKeeper starts,
// and LoggedIn is reported last. LoggedIn is accepted only from CONNECTING.
void NorvoCoreClient::OnXmppClientStateChange(buzz::XmppEngine::State state) {
  switch (state) {
    case buzz::XmppEngine::STATE_START:
      LOG(LS_INFO) << "NorvoCoreClient::OnStateChang - STATE_START: Attempting sign in...";
      break;
    case buzz::XmppEngine::STATE_OPENING:
      LOG(LS_INFO) << "NorvoCoreClient::OnStateChang - STATE_OPENING: Negotiating the stream...";
      break;
    case buzz::XmppEngine::STATE_OPEN:
      LOG(LS_INFO) << "NorvoCoreClient::STATE_OPEN - User successfully logged in.";
      InitPhone();
      LOG(LS_INFO) << "NorvoCoreClient::STATE_OPEN - Connection succeeded. Send your presence "
                      "information";
      InitPresence();
      StartConnectionKeeper();
      StateTransition(FsmEvent_LoggedIn);
      break;
    case buzz::XmppEngine::STATE_CLOSED: {
      int subcode = 0;
      // Without an XMPP client the error is 0, which takes the normal sign-out branch.
      const int error = xmpp_client_ ? xmpp_client_->GetError(&subcode) : 0;
      LOG(LS_INFO) << "NorvoCoreClient::STATE_CLOSED - Connection ended, error is: " << error;
      LOG(LS_INFO) << "NorvoCoreClient::OnXmppClientStateChange::Client will log out with reason: "
                   << strerror(error);
      // OnXmmpSocketClosedEvent has already made the transition and called Quit, so nothing
      // further is done here.
      if (connection_failed_) {
        LOG(LS_INFO) << "NorvoCoreClient::STATE_CLOSED - Connection closed because of a "
                        "connection failure. ";
      } else if (error == buzz::XmppEngine::ERROR_NONE) {
        LOG(LS_INFO) << "NorvoCoreClient::STATE_CLOSED - There is no error, this is a normal sign "
                        "out.";
        StateTransition(FsmEvent_LoggedOut);
      } else if (error == buzz::XmppEngine::ERROR_UNAUTHORIZED) {
        LOG(LS_INFO) << "NorvoCoreClient::STATE_CLOSED - Login failed.";
        // Quit runs only when the session was CONNECTING, because that is the only state
        // AuthFailed is accepted in.
        if (StateTransition(FsmEvent_AuthFailed)) Quit();
      } else if (error == buzz::XmppEngine::ERROR_STREAM) {
        LOG(LS_INFO) << "NorvoCoreClient::STATE_CLOSED - Stream error encountered, log out now";
        if (StateTransition(FsmEvent_ConnectionFailed)) Quit();
      } else {
        LOG(LS_INFO) << "NorvoCoreClient::STATE_CLOSED - Other error code, quit anyway";
        StateTransition(FsmEvent_SysErr);
        Quit();
      }
      break;
    }
    default:
      break;
  }
}

// The flag is set before the transition so a later STATE_CLOSED skips its own handling.
void NorvoCoreClient::OnXmmpSocketClosedEvent(int error) {
  LOG(LS_ERROR) << "NorvoCoreClient::OnXmmpSocketClosedEvent:Err code: " << error;
  LOG(LS_ERROR) << "NorvoCoreClient::OnXmmpSocketClosedEvent - This is a connection failure, "
                   "sign out now.";
  connection_failed_ = true;
  if (StateTransition(FsmEvent_ConnectionFailed)) Quit();
}

// Cancels the streaming sessions and stops the keeper, then stops the session thread. When no
// session thread is recorded, it stops the thread it is called on instead.
void NorvoCoreClient::Quit() {
  LOG(LS_INFO) << "NorvoCoreClient - Quit, cancel all existing sessions.";
  if (stream_client_) stream_client_->CancelAllSessions();
  if (connection_keeper_) connection_keeper_->Stop();
  LOG(LS_INFO) << "NorvoCoreClient - Quit, final step - quit current thread now.";
  talk_base::Thread* thread =
      main_thread_ ? main_thread_ : talk_base::ThreadManager::CurrentThread();
  if (thread) thread->Quit();
}

// The state changes first, accepted only from ONLINE or DISCONNECTING. The shell's sign-out
// command follows, and the call still returns 0 when there is no shell.
int NorvoCoreClient::LogOut() {
  LOG(LS_INFO) << "NorvoCoreClient::LogOut";
  if (!StateTransition(FsmEvent_LogOut)) return -1;
  if (NorvoKernelShell* shell = Shell()) shell->OnNorvoCommandReceived(NORVO_CMD_SIGN_OUT, nullptr);
  return 0;
}

NorvoKernelShell* NorvoCoreClient::Shell() {
  std::lock_guard<std::mutex> lock(state_mutex_);
  return shell_.get();
}

// Commands that arrive outside a session are logged and dropped.
void NorvoCoreClient::OnNorvoCommandReceived(int command, const char* parameter) {
  NorvoKernelShell* shell = Shell();
  if (!shell) {
    LOG(LS_WARNING) << "NorvoCoreClient::OnNorvoCommandReceived - No session, command " << command
                    << " dropped";
    return;
  }
  shell->OnNorvoCommandReceived(command, parameter);
}

// Codes 0 to 10 have texts, with 0 giving the empty string. Any other code gives "Unknown error".
std::string NorvoCoreClient::strerror(int error) {
  switch (error) {
    case 0:
      return "";
    case 1:
      return "Malformed XML or encoding error";
    case 2:
      return "XMPP stream error";
    case 3:
      return "XMPP version error";
    case 4:
      return "User is not authorized (Check your username and password)";
    case 5:
      return "TLS could not be negotiated";
    case 6:
      return "Authentication could not be negotiated";
    case 7:
      return "Resource or session binding could not be negotiated";
    case 8:
      return "Connection closed by output handler.";
    case 9:
      return "Closed by </stream:stream>";
    case 10:
      return "Socket error";
  }
  return "Unknown error";
}

// Seeds the random generator with the full JID, or with an empty buffer when there is no client.
// The keeper is built on the session thread with this session's keep-alive delays.
void NorvoCoreClient::InitPhone() {
  LOG(LS_INFO) << "NorvoCoreClient - InitPhone";
  const std::string full_jid = xmpp_client_ ? xmpp_client_->jid().Str() : std::string();
  talk_base::InitRandom(full_jid.data(), full_jid.size());

  InitStreaming();

  connection_keeper_ = std::make_unique<NorvoConnectionKeeper>(
      xmpp_client_, main_thread_, keep_alive_first_ms_, keep_alive_period_ms_);
}

void NorvoCoreClient::StartConnectionKeeper() {
  LOG(LS_INFO) << "NorvoCoreClient::StartConnectionKeeper";
  if (connection_keeper_) connection_keeper_->Start();
}

// Only logs the request and returns 0; this core starts no playback.
int NorvoCoreClient::PlayInternal(const std::string& jid, const std::string& song_id) {
  LOG(LS_INFO) << "NorvoCoreClient::PlayInternal - jid: " << jid << ", song: " << song_id;
  LOG(LS_INFO) << "NorvoCoreClient::PlayInternal - End";
  return 0;
}

int NorvoCoreClient::PauseInternal() { return 0; }

int NorvoCoreClient::ResumeInternal() { return 0; }

// Only logs the position and returns 0.
int NorvoCoreClient::SeekInternal(int position) {
  LOG(LS_INFO) << "NorvoCoreClient::SeekInternal - position: " << position;
  return 0;
}
