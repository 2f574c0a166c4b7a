// Every numeric result code of the messaging engine, named once. Listeners, commands and log
// lines use these names; the values are what the messaging client and the server rely on.
#pragma once

#include <cstdint>

namespace KeshCloud {

// Success, and the answer status that also counts as success for commands.
inline constexpr int32_t kCodeOk = 0;
inline constexpr int32_t kCodeAnswerAccepted = 21502;

// Transport.
inline constexpr int32_t kCodeNoConnection = 30001;  // no channel, not connected or not acked
inline constexpr int32_t kCodeUploadUrlMissing =
    30002;                                              // also a connection-loss code of the client
inline constexpr int32_t kCodeResponseTimeout = 30003;  // "response timeout"
inline constexpr int32_t kCodeNaviTransport = 30007;
inline constexpr int32_t kCodeNaviBadData = 30008;  // "no server info found"
inline constexpr int32_t kCodeAllServersFailed = 30010;
inline constexpr int32_t kCodeConnectionLost = 30011;
inline constexpr int32_t kCodePingFailed = 30012;
inline constexpr int32_t kCodePongTimeout = 30013;
inline constexpr int32_t kCodeSocketHandOverFailed = 30014;
inline constexpr int32_t kCodeReconnectTooSoon = 30015;  // "reconnect in 3s"
inline constexpr int32_t kCodeContentTooLarge = 30016;
inline constexpr int32_t kCodeMessageCodecFailed = 30017;
inline constexpr int32_t kCodeResourceUnavailable = 30018;  // "resource unavailable"
inline constexpr int32_t kCodeNetworkUnreachable = 30019;

// CONNACK and server disconnects.
inline constexpr int32_t kCodeConnackTimeout = 31000;
inline constexpr int32_t kCodeVersionIncorrect = 31001;
inline constexpr int32_t kCodeIdReject = 31002;
inline constexpr int32_t kCodeServerUnavailable = 31003;
inline constexpr int32_t kCodeTokenIncorrect = 31004;
inline constexpr int32_t kCodeNotAuthorized = 31005;
inline constexpr int32_t kCodeRedirect = 31006;
inline constexpr int32_t kCodePackageNameInvalid = 31007;
inline constexpr int32_t kCodeAppBlocked = 31008;
inline constexpr int32_t kCodeUserBlocked = 31009;
inline constexpr int32_t kCodeServerDisconnect = 31010;
inline constexpr int32_t kCodeServerDisconnectOther = 31011;
inline constexpr int32_t kCodeTokenExpire = 31020;
inline constexpr int32_t kCodeDeviceError = 31021;
inline constexpr int32_t kCodeOtherDeviceLogin = 31023;
inline constexpr int32_t kCodeConnackUnknown = 31031;

// Socket errors reported as 32000 plus the error number of the phone platform the protocol was
// defined on. Mapped by error name (see TcpSocket), never computed from the local errno values.
inline constexpr int32_t kCodeSocketErrorBase = 32000;
inline constexpr int32_t kCodeConnectionReset = 32054;    // ECONNRESET
inline constexpr int32_t kCodeConnectionRefused = 32061;  // ECONNREFUSED

// Engine interface.
inline constexpr int32_t kCodeClientUninitialized = 33001;
inline constexpr int32_t kCodeStoreOpenFailed = 33002;
inline constexpr int32_t kCodeInvalidArgument = 33003;
inline constexpr int32_t kCodeHistoryRefused = 33007;

// Media checks before sending.
inline constexpr int32_t kCodeConnectRefused = 34001;
inline constexpr int32_t kCodeVideoTooLong = 34002;
inline constexpr int32_t kCodeGifTooLarge = 34003;

}  // namespace KeshCloud
