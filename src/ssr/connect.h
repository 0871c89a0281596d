#pragma once

// Coroutine helpers of net.cpp that tests use too; apart from net.h, which
// files built without coroutine support include.
#include <asio/awaitable.hpp>
#include <asio/ip/tcp.hpp>
#include <chrono>
#include <functional>
#include <vector>

namespace pelarin::ssr {

// Connects to each address in turn, each attempt cut off after timeout;
// before each, onAttempt runs. Throws the last attempt's error.
asio::awaitable<void> connectAny(asio::ip::tcp::socket& socket,
                                 const std::vector<asio::ip::tcp::endpoint>& to,
                                 std::chrono::milliseconds timeout,
                                 const std::function<void()>& onAttempt = {});

} // namespace pelarin::ssr
