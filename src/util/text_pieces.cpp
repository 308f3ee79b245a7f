#include "util/text_pieces.hpp"

#include <algorithm>

#include "util/wipe.hpp"

namespace vexlo {

TextPieces::TextPieces(std::string whole) : size_(whole.size()) {
  if (!whole.empty()) pieces_.push_back(std::move(whole));
}

void TextPieces::begin_piece() {
  if (outlet_ != nullptr) {
    if (!pieces_.empty()) {
      sent_bytes_ += pieces_.back().size();
      // A piece the reader no longer wants is dropped by the outlet; the text goes on being written.
      (void)outlet_->take(pieces_.back());
      pieces_.pop_back();
    }
    pieces_.push_back(outlet_->fresh());
    return;
  }
  // The first piece grows as any text does, up to a piece's size; the later ones are made that size
  // at once, so a small text costs no more than a string and a long one is never moved.
  pieces_.emplace_back();
  if (pieces_.size() > 1) pieces_.back().reserve(kPieceBytes);
}

void TextPieces::append(std::string_view text) {
  size_ += text.size();
  while (!text.empty()) {
    if (pieces_.empty() || pieces_.back().size() >= kPieceBytes) begin_piece();
    std::string& last = pieces_.back();
    const std::size_t room = std::min(text.size(), kPieceBytes - last.size());
    last.append(text.substr(0, room));
    text.remove_prefix(room);
  }
}

void TextPieces::push_back(char c) { append(std::string_view(&c, 1)); }

void TextPieces::resize(std::size_t size) {
  size = std::max(size, sent_bytes_);
  while (size_ > size) {
    std::string& last = pieces_.back();
    const std::size_t cut = std::min(last.size(), size_ - size);
    last.resize(last.size() - cut);
    size_ -= cut;
    if (last.empty()) {
      wipe_text(last);
      pieces_.pop_back();
    }
  }
}

std::string TextPieces::join_wiping() {
  if (pieces_.size() == 1) {
    std::string whole = std::move(pieces_.front());
    pieces_.clear();
    size_ = sent_bytes_ = 0;
    return whole;
  }
  std::string whole;
  whole.reserve(size_);
  for (std::string& piece : pieces_) {
    whole += piece;
    wipe_text(piece);
  }
  pieces_.clear();
  size_ = sent_bytes_ = 0;
  return whole;
}

void TextPieces::wipe() {
  wipe_before(pieces_.size());
  pieces_.clear();
  size_ = sent_bytes_ = 0;
}

std::vector<std::string> TextPieces::take_pieces() {
  std::vector<std::string> out;
  out.swap(pieces_);
  size_ = sent_bytes_ = 0;
  return out;
}

void TextPieces::wipe_before(std::size_t index) {
  for (std::size_t i = 0; i < std::min(index, pieces_.size()); ++i) {
    if (pieces_[i].capacity() == 0) continue;
    wipe_text(pieces_[i]);
    std::string().swap(pieces_[i]);
  }
}

bool TextPieces::operator==(std::string_view text) const {
  if (text.size() != size_) return false;
  for (const std::string& piece : pieces_) {
    if (text.substr(0, piece.size()) != piece) return false;
    text.remove_prefix(piece.size());
  }
  return true;
}

}  // namespace vexlo
