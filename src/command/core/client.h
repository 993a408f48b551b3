#pragma once
// The process-wide storage client and the end-of-run clean-up of both storage clients and both
// logs. The clients are created and replaced only by the main thread before workers start;
// workers only read them. A replaced or dropped client is retired, not destroyed, so a worker
// that still holds it (an interrupt arrives mid-transfer) never uses freed memory.

#include <string>
#include <string_view>

#include "assist/error.h"
#include "fyr/client.h"

namespace command {

// The User-Agent of every storage request.
inline constexpr const char* kStorageUserAgent = "kestavo/5.1.13";

// The process's storage client for every request, or the error "the storage client is not
// initialised" before the first creation, after a failed one and after doClean. The object
// stays valid until the process ends.
assist::Result<const fyr::FyrClient*> storageClient();
// client, or the error "the storage client is not initialised" when it is nullptr.
assist::Result<const fyr::FyrClient*> presentClient(const fyr::FyrClient* client);
// The holder's slot itself: storageClient's client, or nullptr where it gives its error.
const fyr::FyrClient* fyrClient();
// The second client (keys with the suffix "Crr"); no command creates it, so it stays nullptr.
const fyr::FyrClient* fyrClientCrr();

// A new client from configMap: the keys made of "endpoint", "ak", "sk", "token" and suffix,
// the connection keys (time-outs 30/310 s, 3 retries, 1000 connections when unreadable), the
// proxy (proxyUrl, else HTTPS_PROXY, else HTTP_PROXY), and with withProviders the environment
// and instance-metadata credential sources after the configured keys.
assist::Result<fyr::FyrClient> createFyrClient(std::string_view suffix, bool withProviders);
// Closes the idle connections of fyrClient and replaces it by createFyrClient("", ...);
// a failure leaves no client and is returned (callers print it).
assist::Status refreshFyrClient(bool withProviders);
// The same for fyrClientCrr with the suffix "Crr".
assist::Status refreshFyrClientCrr(bool withProviders);
// Rebuilds the storage client (a failure is printed and gives false), then opens the storage
// client's log (sdkLogPath) and the tool log (utilLogPath); a log that cannot be opened is
// printed and the run goes on without it.
bool initClientAndLog(bool withProviders);
// The storage half of the end-of-run clean-up: idle connections of both clients closed, both
// dropped (kept alive while an interrupt ends the process), the storage client's log closed.
// doClean (lifecycle.h) runs it before it closes the tool log.
void cleanStorageClients();

// Forgets both clients and the endpoints already warned about (tests only).
void resetFyrClientsForTest();

}  // namespace command
