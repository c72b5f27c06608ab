#include "startup/words.h"

namespace quorlet {

Error loadFailed(const std::string& path, const Error& error) {
  return Error{"load config file[" + path + "] failed: " + error.message, error.code};
}

Error optionsCheckFailed(const Error& error) {
  return Error{"Conf.Options check failed: " + error.message, error.code};
}

Error outputDirFailed(const Error& error) {
  // The lock is the one part of preparing the directory that refuses.
  if (error.is(ErrorCode::Refused)) return error;
  return optionsCheckFailed(error);
}

}  // namespace quorlet
