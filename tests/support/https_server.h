/*
 * The constructor sets everything up in order: the certificate and TLS context, then a listening
 * socket, then one thread that takes connections one after another. Tests register replies by path
 * while that thread looks them up, so the maps share one mutex. A reply from serve_reply wins over
 * a body from serve, and a path in neither map gets a 404. The destructor stops the thread before
 * it frees what the thread uses.
 */
#pragma once
// A local HTTPS server for tests of the HTTPS clients: a self-signed certificate for 127.0.0.1,
// written to ca.pem in the given folder for the client to trust, one request per connection.
#include <netinet/in.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

namespace tv::test {

namespace fs = std::filesystem;

// A local HTTPS server with a self-signed certificate for 127.0.0.1; answers GET by path.
class HttpsServer {
 public:
  explicit HttpsServer(const fs::path& dir) : ca_file_(dir / "ca.pem") {
    // A client that gives up mid-handshake must not end the test process with SIGPIPE.
    ::signal(SIGPIPE, SIG_IGN);
    // Comes before the thread starts, because answer() builds each connection from ctx_.
    make_certificate();
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    // The port field stays 0, so bind picks a free port and getsockname below reads it back.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(listen_fd_, 8);
    socklen_t len = sizeof addr;
    ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { accept_loop(); });
  }
  // The flag goes up before the shutdown, so that the accept it wakes finds the loop condition
  // false. The socket and ctx_ are released after the join, since the thread uses both until then.
  ~HttpsServer() {
    stopping_ = true;
    ::shutdown(listen_fd_, SHUT_RDWR);
    thread_.join();
    ::close(listen_fd_);
    SSL_CTX_free(ctx_);
  }

  std::string base() const { return "https://127.0.0.1:" + std::to_string(port_); }
  const fs::path& ca_file() const { return ca_file_; }
  void serve(const std::string& path, std::string body) {
    std::lock_guard lock(mutex_);
    bodies_[path] = std::move(body);
  }
  // Any status ("500 Internal Server Error") and extra header lines, each ending in "\r\n".
  void serve_reply(const std::string& path, std::string status, std::string body, std::string headers = "") {
    std::lock_guard lock(mutex_);
    replies_[path] = Reply{std::move(status), std::move(body), std::move(headers)};
  }
  // Forgets a body set with serve; a reply set with serve_reply stays in force.
  void remove(const std::string& path) {
    std::lock_guard lock(mutex_);
    bodies_.erase(path);
  }
  // Requests answered 404 count too, and a path not yet requested gives 0.
  int hits(const std::string& path) {
    std::lock_guard lock(mutex_);
    return hits_[path];
  }

 private:
  // Subject and issuer are the same name and the key signs its own certificate, so ca.pem holds
  // both the server's certificate and the authority a client checks it against.
  void make_certificate() {
    EVP_PKEY* key = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256");
    X509* cert = X509_new();
    // X.509 counts versions from zero, so 2 means v3, the version that allows extensions.
    X509_set_version(cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
    X509_gmtime_adj(X509_getm_notBefore(cert), -60);
    X509_gmtime_adj(X509_getm_notAfter(cert), 3600);
    X509_set_pubkey(cert, key);
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
    X509_set_issuer_name(cert, name);
    X509V3_CTX v3;
    X509V3_set_ctx_nodb(&v3);
    X509V3_set_ctx(&v3, cert, cert, nullptr, nullptr, 0);
    for (auto [nid, value] : {std::pair{NID_subject_alt_name, "IP:127.0.0.1"}, std::pair{NID_basic_constraints, "critical,CA:TRUE"}}) {
      X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &v3, nid, value);
      X509_add_ext(cert, ext, -1);
      X509_EXTENSION_free(ext);
    }
    X509_sign(cert, key, EVP_sha256());
    BIO* out = BIO_new_file(ca_file_.c_str(), "w");
    PEM_write_bio_X509(out, cert);
    BIO_free(out);
    ctx_ = SSL_CTX_new(TLS_server_method());
    SSL_CTX_use_certificate(ctx_, cert);
    SSL_CTX_use_PrivateKey(ctx_, key);
    // The context holds its own references to both, so ours can go.
    X509_free(cert);
    EVP_PKEY_free(key);
  }

  void accept_loop() {
    while (!stopping_) {
      int fd = ::accept(listen_fd_, nullptr, nullptr);
      if (fd < 0) continue;
      answer(fd);
      ::close(fd);
    }
  }

  void answer(int fd) {
    SSL* ssl = SSL_new(ctx_);
    SSL_set_fd(ssl, fd);
    if (SSL_accept(ssl) == 1) {
      std::string request;
      char buf[4096];
      while (request.find("\r\n\r\n") == std::string::npos) {
        int n = SSL_read(ssl, buf, sizeof buf);
        if (n <= 0) break;
        request.append(buf, static_cast<std::size_t>(n));
      }
      // Skips the four characters of "GET " and stops at the next space: in "GET /a HTTP/1.1" that
      // space is at 6, and 6 - 4 = 2 characters give "/a". A query string stays part of the path.
      std::string path = request.substr(4, request.find(' ', 4) - 4);
      std::string response = respond(path);
      SSL_write(ssl, response.data(), static_cast<int>(response.size()));
      SSL_shutdown(ssl);
    }
    SSL_free(ssl);
  }

  std::string respond(const std::string& path) {
    std::lock_guard lock(mutex_);
    ++hits_[path];
    if (auto own = replies_.find(path); own != replies_.end()) {
      return "HTTP/1.1 " + own->second.status + "\r\nContent-Length: " + std::to_string(own->second.body.size()) +
             "\r\n" + own->second.headers + "Connection: close\r\n\r\n" + own->second.body;
    }
    auto it = bodies_.find(path);
    std::string status = it == bodies_.end() ? "404 Not Found" : "200 OK";
    std::string body = it == bodies_.end() ? "" : it->second;
    return "HTTP/1.1 " + status + "\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\nConnection: close\r\n\r\n" + body;
  }

  fs::path ca_file_;
  SSL_CTX* ctx_ = nullptr;
  int listen_fd_ = -1;
  int port_ = 0;
  // Read by the thread without the mutex, hence atomic.
  std::atomic<bool> stopping_{false};
  std::thread thread_;
  std::mutex mutex_;
  std::map<std::string, std::string> bodies_;
  std::map<std::string, int> hits_;
  struct Reply {
    std::string status;
    std::string body;
    std::string headers;
  };
  std::map<std::string, Reply> replies_;
};

}  // namespace tv::test
