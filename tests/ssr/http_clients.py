#!/usr/bin/env python3
"""Clients of the HTTP front for its tests.

  parallel PROXY_PORT URL COUNT   COUNT requests at once, each on its own
                                  connection; prints "ok N" with N the answers "ok"
"""
import sys
import threading
import urllib.request


def parallel(proxy_port, url, count):
    opener = urllib.request.build_opener(
        urllib.request.ProxyHandler({"http": "http://127.0.0.1:%d" % proxy_port}))
    start = threading.Barrier(count)
    good = []

    def one():
        start.wait()
        try:
            with opener.open(url, timeout=60) as reply:
                if reply.read() == b"ok":
                    good.append(1)
        except OSError as e:
            print("failed:", e, file=sys.stderr)

    threads = [threading.Thread(target=one) for _ in range(count)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    print("ok %d" % len(good), flush=True)


if __name__ == "__main__":
    if sys.argv[1] == "parallel":
        parallel(int(sys.argv[2]), sys.argv[3], int(sys.argv[4]))
