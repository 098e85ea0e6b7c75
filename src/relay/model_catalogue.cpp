#include "relay/model_catalogue.h"

#include <algorithm>
#include <array>

#include "base/json.h"
#include "build_constants.h"
#include "replies/relay_reply.h"

namespace kestrune {

namespace {

// Tells when the bytes seen so far hold the whole first JSON value, so that
// reading can stop there: whatever the relay sends after its answer (or a
// connection it keeps open) must not turn a good answer into a failure.
// Tracks only nesting and strings; the JSON reader judges the value itself.
class FirstValueEnd {
 public:
  // True once the first value, an object or array, is complete. Any other
  // first value is never the answer, so the whole body goes to the reader,
  // which decides.
  bool feed(std::string_view bytes) {
    for (char c : bytes) {
      if (done_ || wholeBody_) break;
      if (inString_) {
        if (escaped_) {
          escaped_ = false;
        } else if (c == '\\') {
          escaped_ = true;
        } else if (c == '"') {
          inString_ = false;
        }
        continue;
      }
      switch (c) {
        case ' ': case '\t': case '\r': case '\n':
          break;
        case '"':
          if (depth_ == 0) wholeBody_ = true;
          inString_ = true;
          break;
        case '{': case '[':
          ++depth_;
          break;
        case '}': case ']':
          // At depth 0 this is a stray closer: stop and let the reader fail.
          if (depth_ > 0) --depth_;
          done_ = depth_ == 0;
          break;
        default:
          if (depth_ == 0) wholeBody_ = true;
          break;
      }
    }
    return done_;
  }

 private:
  std::size_t depth_ = 0;
  bool inString_ = false;
  bool escaped_ = false;
  bool done_ = false;
  bool wholeBody_ = false;
};

// Reads the body until the first JSON value is complete, the body ends, or
// the reading fails (the client's own error, its time limit included).
Result<std::string> readFirstValueText(HttpBody& body) {
  std::string text;
  FirstValueEnd end;
  std::array<char, 16 * 1024> buffer;
  for (;;) {
    Result<std::size_t> n = body.read(buffer.data(), buffer.size());
    if (!n.ok()) return n.error;
    if (n.value == 0) return text;
    std::string_view chunk(buffer.data(), n.value);
    text += chunk;
    if (end.feed(chunk)) return text;
    if (text.size() > kModelListMaxBytes)
      return Error::make("模型列表超过 " + std::to_string(kModelListMaxBytes / (1024 * 1024)) +
                         " MiB，不是预期的回应");
  }
}

const char* kindName(const json::Value& v) {
  if (v.isNull()) return "null";
  if (v.asBool()) return "布尔值";
  if (v.asNumber()) return "数字";
  if (v.asString()) return "字符串";
  if (v.asArray()) return "数组";
  return "对象";
}

Error wrongType(const std::string& where, const char* expected, const json::Value& actual) {
  return Error::make("模型列表格式不对：" + where + " 应为" + expected + "，实际为" +
                     kindName(actual));
}

Result<std::vector<std::string>> modelIdsOf(const json::Value& document) {
  std::vector<std::string> ids;
  if (document.isNull()) return ids;
  const json::Object* top = document.asObject();
  if (!top) return wrongType("整个回应", "对象", document);
  auto data = top->find("data");
  if (data == top->end() || data->second.isNull()) return ids;
  const json::Array* models = data->second.asArray();
  if (!models) return wrongType("data", "数组", data->second);
  for (std::size_t i = 0; i < models->size(); ++i) {
    const json::Value& model = (*models)[i];
    std::string where = "data[" + std::to_string(i) + "]";
    if (model.isNull()) {
      ids.emplace_back();
      continue;
    }
    const json::Object* fields = model.asObject();
    if (!fields) return wrongType(where, "对象", model);
    auto id = fields->find("id");
    if (id == fields->end() || id->second.isNull()) {
      ids.emplace_back();
      continue;
    }
    const std::string* text = id->second.asString();
    if (!text) return wrongType(where + ".id", "字符串", id->second);
    ids.push_back(*text);
  }
  return ids;
}

ModelList failure(Error error, bool keyRejected = false) {
  ModelList list;
  list.keyRejected = keyRejected;
  list.error = std::move(error);
  return list;
}

// As much of a refusal's body as comes within the limit; a failed read only
// shortens it.
std::string readSome(HttpBody* body, std::size_t most) {
  std::string text;
  if (!body) return text;
  std::array<char, 16 * 1024> buffer;
  while (text.size() < most) {
    Result<std::size_t> n = body->read(buffer.data(), std::min(buffer.size(), most - text.size()));
    if (!n.ok() || n.value == 0) break;
    text.append(buffer.data(), n.value);
  }
  return text;
}

}  // namespace

Refusal refusalOf(int status, std::string_view body) {
  const std::string words = relayMessage(body);
  const bool page = isWebPage(body);
  const ReplyMeaning meaning = replyMeaning(status, words, page);
  const std::string code = "HTTP " + std::to_string(status);
  std::string text = meaning == ReplyMeaning::Key || meaning == ReplyMeaning::KeyOrGroup
                         ? "Key 无效或已被禁用（" + code + "）"
                         : code;
  if (std::string said = meaningText(meaning); !said.empty()) text += "\n" + said;
  if (!words.empty()) text += "\n中转服务的原话：" + words;
  return {Error::make(text), aboutTheKey(meaning)};
}

ModelList fetchModels(HttpClient& http, const Diagnostics& log, std::string_view key,
                      std::chrono::milliseconds limit, std::string_view baseURL, bool direct) {
  HttpRequest request;
  request.url = std::string(baseURL) + "/v1/models";
  request.headers.emplace_back("Authorization", "Bearer " + std::string(key));
  request.overallLimit = limit;
  request.direct = direct;

  Result<HttpResponse> response = http.get(request);
  if (!response.ok()) return failure(response.error);
  // The body is released when `response` goes out of scope, read or not.
  const int status = response.value.status;
  if (status != 200) {
    // A relay may quote the key it refuses; the words are logged and shown.
    Refusal refusal =
        refusalOf(status, withoutSecret(readSome(response.value.body.get(), kRefusalBodyLimit), key));
    ModelList list = failure(refusal.error, refusal.aboutTheKey);
    list.status = status;
    return list;
  }

  Result<std::string> text = response.value.body ? readFirstValueText(*response.value.body)
                                                 : Result<std::string>(std::string());
  auto unusable = [](Error e) {
    ModelList list = failure(std::move(e));
    list.status = 200;
    return list;
  };
  if (!text.ok()) return unusable(text.error);
  Result<json::Value> document = json::parseFirstValue(text.value);
  if (!document.ok()) return unusable(document.error);
  Result<std::vector<std::string>> ids = modelIdsOf(document.value);
  if (!ids.ok()) return unusable(ids.error);

  log.debugLog("Key 验证通过，可用模型 " + std::to_string(ids.value.size()) + " 个");
  ModelList list;
  list.ids = std::move(ids.value);
  list.status = 200;
  return list;
}

}  // namespace kestrune
