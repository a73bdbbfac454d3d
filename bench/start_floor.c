/* The floor the headless start-up benchmark compares the launcher with: the
 * smallest program that links libcurl and SQLite, initialises both and answers
 * one request on loopback, as the launcher does to its first reply.
 *
 *   bench_start_floor <database>
 *
 * It opens <database>, reads one row from it, makes a curl handle, listens on
 * 127.0.0.1 (a port the system picks), prints "floor <port>" and answers the
 * first HTTP request with a small JSON body, then exits. */
#include <curl/curl.h>
#include <netinet/in.h>
#include <sqlite3.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

int main(int argc, char **argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: bench_start_floor <database>\n");
    return 2;
  }
  if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
    return 1;
  }
  CURL *handle = curl_easy_init();
  sqlite3 *db = NULL;
  if (!handle || sqlite3_initialize() != SQLITE_OK ||
      sqlite3_open_v2(argv[1], &db, SQLITE_OPEN_READONLY, NULL) != SQLITE_OK) {
    return 1;
  }
  sqlite3_stmt *statement = NULL;
  int count = -1;
  if (sqlite3_prepare_v2(db, "SELECT count(*) FROM sqlite_master", -1, &statement, NULL) ==
          SQLITE_OK &&
      sqlite3_step(statement) == SQLITE_ROW) {
    count = sqlite3_column_int(statement, 0);
  }
  sqlite3_finalize(statement);

  int listener = socket(AF_INET, SOCK_STREAM, 0);
  struct sockaddr_in address;
  memset(&address, 0, sizeof address);
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  if (listener < 0 || bind(listener, (struct sockaddr *)&address, sizeof address) != 0 ||
      listen(listener, 4) != 0 || getsockname(listener, (struct sockaddr *)&address, &size) != 0) {
    return 1;
  }
  printf("floor %d\n", ntohs(address.sin_port));
  fflush(stdout);

  int peer = accept(listener, NULL, NULL);
  if (peer < 0) {
    return 1;
  }
  char request[4096];
  size_t got = 0;
  while (got < sizeof request - 1) {
    ssize_t n = read(peer, request + got, sizeof request - 1 - got);
    if (n <= 0) {
      break;
    }
    got += (size_t)n;
    request[got] = '\0';
    if (strstr(request, "\r\n\r\n")) {
      break;
    }
  }
  char body[64];
  int body_size = snprintf(body, sizeof body, "{\"ok\":true,\"value\":%d}", count);
  char reply[256];
  int reply_size = snprintf(reply, sizeof reply,
                            "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n"
                            "Content-Length: %d\r\nConnection: close\r\n\r\n%s",
                            body_size, body);
  if (write(peer, reply, (size_t)reply_size) != reply_size) {
    return 1;
  }
  close(peer);
  close(listener);
  sqlite3_close(db);
  curl_easy_cleanup(handle);
  curl_global_cleanup();
  return 0;
}
