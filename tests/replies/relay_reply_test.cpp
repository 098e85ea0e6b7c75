#include "replies/relay_reply.h"

#include <gtest/gtest.h>

#include "build_constants.h"

namespace kestrune {
namespace {

const char* const kHtml403 =
    "<!DOCTYPE html><html><head><title>Attention Required! | Cloudflare</title></head><body>blocked</body></html>";

// Each reply a relay gives, with the meaning the user is told.
TEST(ReplyMeaning, EachRefusalSaysWhatItMeans) {
  const struct {
    int status;
    const char* body;
    ReplyMeaning meaning;
  } cases[] = {
      {401, R"({"error":{"message":"invalid api key","type":"authentication_error"}})", ReplyMeaning::Key},
      {402, R"({"error":{"message":"payment required"}})", ReplyMeaning::Balance},
      // An exhausted quota, whatever the status it comes with.
      {403, R"({"error":{"message":"该令牌额度已用尽","type":"new_api_error"}})", ReplyMeaning::Balance},
      {429, R"({"error":{"message":"You exceeded your current quota"}})", ReplyMeaning::Balance},
      {401, R"({"error":"user quota is not enough"})", ReplyMeaning::Balance},
      {500, R"({"message":"余额不足"})", ReplyMeaning::Balance},
      {403, R"({"error":{"message":"relay refuses model claude-opus-4-7"}})", ReplyMeaning::KeyOrGroup},
      {403, "", ReplyMeaning::KeyOrGroup},
      // A CDN's block page is not the relay's word about the key, even
      // where the page happens to speak of credit.
      {403, kHtml403, ReplyMeaning::Blocked},
      {403, "<html><body>no credit for you</body></html>", ReplyMeaning::Blocked},
      {429, R"({"error":{"message":"rate limited"}})", ReplyMeaning::TooMany},
      {500, "internal error", ReplyMeaning::RelayFault},
      {502, "<html><title>502 Bad Gateway</title></html>", ReplyMeaning::RelayFault},
      {503, R"({"error":{"message":"当前分组 default 下对于模型 x 无可用渠道"}})", ReplyMeaning::RelayFault},
      {599, "", ReplyMeaning::RelayFault},
      // Words that hold a balance word without speaking of the balance: a
      // gateway in front of the relay with no upstream left, and a key
      // without the permission.
      {503, R"({"message":"failure to get a peer from the ring-balancer"})", ReplyMeaning::RelayFault},
      {502, "upstream load balancer error", ReplyMeaning::RelayFault},
      {403, R"({"error":{"message":"You have insufficient permissions for this operation."}})",
       ReplyMeaning::KeyOrGroup},
      {403, R"({"error":{"message":"Insufficient permission, balance is fine"}})", ReplyMeaning::Balance},
      {400, R"({"error":{"message":"Invalid request parameters"}})", ReplyMeaning::Request},
      {404, "not found", ReplyMeaning::Other},
      {418, "", ReplyMeaning::Other},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.status) + " " + c.body);
    EXPECT_EQ(replyMeaning(c.status, relayMessage(c.body), isWebPage(c.body)), c.meaning);
  }
}

TEST(ReplyMeaning, TheTextsSayWhatToDoAndWhatItIsNot) {
  const struct {
    ReplyMeaning meaning;
    const char* says;
    bool aboutTheKey;
  } cases[] = {
      {ReplyMeaning::Key, "不认这个 Key", true},
      {ReplyMeaning::Balance, "余额不足", true},
      {ReplyMeaning::KeyOrGroup, "分组", true},
      {ReplyMeaning::Blocked, "与 Key 无关", false},
      {ReplyMeaning::TooMany, "这不是网络问题", false},
      {ReplyMeaning::RelayFault, "这不是你的网络问题", false},
      {ReplyMeaning::Request, "请求本身", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.says);
    EXPECT_NE(meaningText(c.meaning).find(c.says), std::string::npos) << meaningText(c.meaning);
    EXPECT_EQ(aboutTheKey(c.meaning), c.aboutTheKey);
  }
  // The balance is topped up at the console, which the text names.
  EXPECT_NE(meaningText(ReplyMeaning::Balance).find(std::string(consoleURL)), std::string::npos);
  EXPECT_EQ(meaningText(ReplyMeaning::Other), "");
}

TEST(RelayMessage, TheRelaysOwnWordsFromWhateverItSent) {
  const struct {
    const char* body;
    const char* message;
  } cases[] = {
      {R"({"type":"error","error":{"type":"invalid_request_error","message":"Invalid request parameters"}})",
       "Invalid request parameters"},
      {R"({"error":"refused"})", "refused"},
      {R"({"message":"令牌已过期","success":false})", "令牌已过期"},
      {R"({"msg":"no such key"})", "no such key"},
      {R"({"detail":"Not authenticated"})", "Not authenticated"},
      {R"({"error":{"message":""},"message":"outer"})", "outer"},
      {kHtml403, "Attention Required! | Cloudflare"},
      {"<html><body>no title</body></html>", ""},
      {"  plain text\r\nover two lines  ", "plain text  over two lines"},
      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    EXPECT_EQ(relayMessage(c.body), c.message);
  }
  // A whole page of text is cut to one line for a dialog.
  EXPECT_LE(relayMessage(std::string(5000, 'x')).size(), 203u);
}

// Claude Code reports an HTML reply by its title alone: the titles of block
// pages still tell a firewall or CDN from the relay's own word.
TEST(IsBlockPageTitle, WhatClaudeCodeLeavesOfABlockPage) {
  const struct {
    const char* words;
    bool page;
  } cases[] = {
      {"Attention Required! | Cloudflare", true},
      {"Just a moment...", true},
      {"Access Denied", true},
      {"403 Forbidden", true},
      {"Request Rejected", true},
      {"relay refuses model claude-opus-4-7", false},
      {"该令牌无权访问模型", false},
      {"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.words);
    EXPECT_EQ(isBlockPageTitle(c.words), c.page);
  }
}

// Only a refusal of the request itself may turn one of Claude Code's request
// features off; the key, the balance and the model are told, never "fixed".
TEST(RefusesTheRequest, OnlyA400AboutTheRequestItself) {
  const struct {
    int status;
    const char* message;
    bool refuses;
  } cases[] = {
      {400, "Invalid request parameters", true},
      {400, "Unexpected value(s) `afk-mode-2026-01-31` for the `anthropic-beta` header", true},
      {400, "不支持的请求参数", true},
      {400, "", true},
      {400, "model claude-opus-4-7 is not supported", false},
      {400, "当前分组下对于模型 x 无可用渠道", false},
      {400, "invalid api key", false},
      {400, "无效的令牌", false},
      {400, "quota is not enough", false},
      {400, "<html><title>400 Bad Request</title></html>", false},
      {403, "Invalid request parameters", false},
      {404, "Invalid request parameters", false},
      {500, "Invalid request parameters", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.status) + " " + c.message);
    EXPECT_EQ(refusesTheRequest(c.status, c.message), c.refuses);
  }
}

TEST(WithoutSecret, TheSecretIsMaskedEverywhere) {
  const struct {
    std::string text, secret, expected;
  } cases[] = {
      {"key sk-abc and sk-abc again", "sk-abc", "key <API Key> and <API Key> again"},
      {"sk-abcsk-abc", "sk-abc", "<API Key><API Key>"},
      {"nothing here", "sk-abc", "nothing here"},
      {"an empty secret changes nothing", "", "an empty secret changes nothing"},
  };
  for (const auto& c : cases) EXPECT_EQ(withoutSecret(c.text, c.secret), c.expected) << c.text;
}

}  // namespace
}  // namespace kestrune
