#pragma once
// The names of the events the native side sends to the page. The page's bridge contract lists
// the same names; the contract test keeps the two in step.
#include <array>
#include <string_view>

namespace tv {

inline constexpr std::string_view kStateEvent = "quarn://state";
inline constexpr std::string_view kPrefsEvent = "quarn://prefs";
inline constexpr std::string_view kThemesEvent = "quarn://themes";
inline constexpr std::string_view kNoticeEvent = "quarn://notice";
inline constexpr std::string_view kUpdateEvent = "quarn://update";
inline constexpr std::string_view kVisibleEvent = "quarn://visible";
inline constexpr std::string_view kFocusWaitingEvent = "quarn://focus-waiting";
inline constexpr std::string_view kConfirmQuitEvent = "quarn://confirm-quit";
inline constexpr std::string_view kWelcomeBackEvent = "quarn://welcome-back";
inline constexpr std::string_view kServerOkEvent = "quarn://server-ok";
inline constexpr std::string_view kServerMovedEvent = "quarn://server-moved";
inline constexpr std::string_view kServerErrorEvent = "quarn://server-error";
inline constexpr std::string_view kChatListEvent = "chat://list";
inline constexpr std::string_view kChatChangedEvent = "chat://changed";
inline constexpr std::string_view kHooksFixedEvent = "quarn://hooks-fixed";
inline constexpr std::string_view kTermDataEvent = "term://data";
inline constexpr std::string_view kTermListEvent = "term://list";
// {id}: an in-app terminal whose session was brought to the front; the page shows it.
inline constexpr std::string_view kTermFocusEvent = "term://focus";
// The rate-limit windows of every account.
inline constexpr std::string_view kLimitsEvent = "quarn://limits";
// The cost summary (CostSummary), after every round of the usage watcher.
inline constexpr std::string_view kVaultEvent = "quarn://vault";
// The team state (TeamState), after a team command or a round that changed it.
inline constexpr std::string_view kTeamEvent = "quarn://team";
// {from, session}: a message from another PC was put into a local session.
inline constexpr std::string_view kRemoteMsgEvent = "quarn://remote-msg";
// {member, session}: a new feed of a watched session of another PC was stored.
inline constexpr std::string_view kRemoteFeedEvent = "quarn://remote-feed";
// {from, decision}: another PC's decision was applied to a request of this PC.
inline constexpr std::string_view kRemoteDecidedEvent = "quarn://remote-decided";
// {rid, ok, err, pc, decision}: another PC answered (or never took) one of this PC's decisions.
inline constexpr std::string_view kRemoteAckEvent = "quarn://remote-ack";

// Every event above. The window module's file-drop event is named in shell/file_drop.h, since
// the module sees no header of this layer.
inline constexpr std::array kEvents = {
    kStateEvent,         kPrefsEvent,        kThemesEvent,      kNoticeEvent,          kUpdateEvent,
    kVisibleEvent,       kFocusWaitingEvent, kConfirmQuitEvent, kWelcomeBackEvent,     kServerOkEvent,
    kServerMovedEvent,   kServerErrorEvent,  kChatListEvent,    kChatChangedEvent,
    kHooksFixedEvent,    kTermDataEvent,     kTermListEvent,     kTermFocusEvent,
    kLimitsEvent,        kVaultEvent,
    kTeamEvent,          kRemoteMsgEvent,    kRemoteFeedEvent,
    kRemoteDecidedEvent, kRemoteAckEvent,
};

}  // namespace tv
