#pragma once
// The object-storage upload form: the fields `token` and `key`, then the file, in that byte
// order, with the file streamed from disk rather than held in memory.
#include "cloud/http_transport.h"

#include <string>

namespace vantora::cloud {

struct FormUploadBody {
    std::string boundary;  // "----Vantora" and the 32 hex digits of a new UUID
    StreamedBody body;
};

// Throws MerchantClientApiError "无法读取上传文件: {path}" when the file cannot be opened.
FormUploadBody form_upload_body(const std::string& upload_token, const std::string& key,
                                const std::string& file_path);

}  // namespace vantora::cloud
