/*
 * Maps the kind of an HTTP failure to a fixed sentence for the user, and shows the numeric code
 * only when the kind has no sentence.
 */
#include "util/network_error.hpp"

namespace vexlo {

std::string network_failure_text(const HttpFailure& failure) {
  // No default label, so a compiler can warn about a kind without a case.
  switch (failure.kind) {
    case HttpFailure::ResolveHost:
      return "无法解析服务器域名，请检查网络或 DNS 设置";
    case HttpFailure::ResolveProxy:
      return "无法解析代理服务器地址，请检查代理设置";
    case HttpFailure::Connect:
      return "无法连接到服务器";
    case HttpFailure::Timeout:
      return "连接服务器超时";
    case HttpFailure::TlsHandshake:
      return "与服务器建立安全连接失败";
    case HttpFailure::TlsCertificate:
      return "服务器证书校验失败";
    case HttpFailure::Interrupted:
      return "网络传输中断";
    case HttpFailure::BadUrl:
      return "服务器地址无效";
    case HttpFailure::TooManyRedirects:
      return "服务器重定向次数过多";
    case HttpFailure::Other:
      break;
  }
  // Reached by Other: code 7 ends in "（错误码 7）".
  return "网络连接失败（错误码 " + std::to_string(failure.code) + "）";
}

}  // namespace vexlo
