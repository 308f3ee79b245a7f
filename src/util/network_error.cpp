#include "util/network_error.hpp"

#include <curl/curl.h>

namespace vexlo {

std::string network_failure_text(int curl_code) {
  switch (static_cast<CURLcode>(curl_code)) {
    case CURLE_COULDNT_RESOLVE_HOST:
      return "无法解析服务器域名，请检查网络或 DNS 设置";
    case CURLE_COULDNT_RESOLVE_PROXY:
      return "无法解析代理服务器地址，请检查代理设置";
    case CURLE_COULDNT_CONNECT:
      return "无法连接到服务器";
    case CURLE_OPERATION_TIMEDOUT:
      return "连接服务器超时";
    case CURLE_SSL_CONNECT_ERROR:
      return "与服务器建立安全连接失败";
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
      return "服务器证书校验失败";
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE:
      return "网络传输中断";
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_URL_MALFORMAT:
      return "服务器地址无效";
    case CURLE_TOO_MANY_REDIRECTS:
      return "服务器重定向次数过多";
    default:
      return "网络连接失败（错误码 " + std::to_string(curl_code) + "）";
  }
}

}  // namespace vexlo
