/*
 * Holds a board's rows in rank order as a list of pieces, each an unchanging block of rows behind
 * a shared pointer. A table of each piece's first index lets an iterator jump to any row by binary
 * search. A changed board is merged from the old one: pieces without changes are shared and the
 * others rebuilt, so the old board stays valid for its readers.
 */
#include "server/pages/BoardRows.h"

#include <algorithm>
#include <stdexcept>

BoardRows::const_iterator::const_iterator(const BoardRows& rows, std::size_t index)
    : pieces_(&rows.pieces_), starts_(&rows.starts_)
{
    *this += static_cast<difference_type>(index);
}

// Stepping off the last row leaves the piece one past the last and the offset 0, the same state
// that += gives for the end, so both ways of getting there agree.
BoardRows::const_iterator& BoardRows::const_iterator::operator++()
{
    ++index_;
    if (++offset_ == (*pieces_)[piece_].rows->size()) {
        ++piece_;
        offset_ = 0;
    }
    return *this;
}

BoardRows::const_iterator& BoardRows::const_iterator::operator+=(difference_type n)
{
    index_ = static_cast<std::size_t>(static_cast<difference_type>(index_) + n);
    // The piece whose first row is the last at or before the index; past the
    // last row, one past the last piece.
    const auto after = std::upper_bound(starts_->begin(), starts_->end(), index_);
    piece_ =
        static_cast<std::size_t>(after - starts_->begin()) - (after == starts_->begin() ? 0 : 1);
    // With pieces starting at 0, 500 and 900, index 620 finds the start 900, steps back to piece 1
    // and gets offset 120. An index past the last piece's rows, or a board with no pieces, becomes
    // the end.
    if (piece_ < pieces_->size() && index_ - (*starts_)[piece_] < (*pieces_)[piece_].rows->size()) {
        offset_ = index_ - (*starts_)[piece_];
    } else {
        piece_ = pieces_->size();
        offset_ = 0;
    }
    return *this;
}

BoardRows::BoardRows(std::vector<RankedScore> rows)
{
    Append(rows);
}

const RankedScore& BoardRows::at(std::size_t index) const
{
    if (index >= size_)
        throw std::out_of_range("no such row on the board");
    return (*this)[index];
}

std::int64_t BoardRows::Newest() const
{
    std::int64_t newest = 0;
    for (const Piece& piece : pieces_)
        newest = std::max(newest, piece.newest);
    return newest;
}

std::vector<RankedScore> BoardRows::Slice(std::size_t first, std::size_t count) const
{
    if (first >= size_)
        return {};
    const auto from = begin() + static_cast<std::ptrdiff_t>(first);
    // Cut to what is left from `first`: of 250 rows, asking for 100 from 200 gives 50.
    return std::vector<RankedScore>(
        from, from + static_cast<std::ptrdiff_t>(std::min(count, size_ - first)));
}

void BoardRows::Append(Piece piece)
{
    // The start is the row count before this piece is added, so it must be stored before the size
    // grows.
    starts_.push_back(size_);
    size_ += piece.rows->size();
    pieces_.push_back(std::move(piece));
}

// Moves the rows out of the span, so the caller must not use their nicks afterwards. Cutting stops
// at 2 * PieceRows or fewer, so no small remainder is split off: 5 * PieceRows rows become three
// pieces of PieceRows and one of twice that.
void BoardRows::Append(std::span<RankedScore> rows)
{
    const auto cut = [this](auto first, auto last) {
        Piece piece;
        for (auto row = first; row != last; ++row)
            piece.newest = std::max(piece.newest, row->postedAt);
        // The last row's key lets Merged tell which changes belong to a piece without looking at
        // its rows.
        piece.lastSpeed = (last - 1)->speed;
        piece.lastScoreId = (last - 1)->scoreId;
        piece.rows = std::make_shared<const std::vector<RankedScore>>(
            std::make_move_iterator(first), std::make_move_iterator(last));
        Append(std::move(piece));
    };
    auto first = rows.begin();
    while (static_cast<std::size_t>(rows.end() - first) > 2 * PieceRows) {
        cut(first, first + PieceRows);
        first += PieceRows;
    }
    if (first != rows.end())
        cut(first, rows.end());
}

// Both lists must be in rank order, as they are walked once alongside the pieces.
BoardRows BoardRows::Merged(std::span<const RankedScore> left,
                            std::span<const RankedScore> came) const
{
    if (left.empty() && came.empty())
        return *this;
    BoardRows next;
    next.pieces_.reserve(pieces_.size() + 1 + came.size() / PieceRows);
    next.starts_.reserve(next.pieces_.capacity());
    // Rows of the pieces rebuilt so far. A few rows left over are carried into
    // the next piece rather than kept as a piece of their own, so that the
    // pieces stay large however the rows move.
    std::vector<RankedScore> pending;
    pending.reserve(3 * PieceRows + came.size());
    const auto flush = [&](bool always) {
        if (!pending.empty() && (always || pending.size() >= PieceRows / 2)) {
            next.Append(pending);
            pending.clear();
        }
    };
    auto l = left.begin();
    auto c = came.begin();
    for (std::size_t k = 0; k < pieces_.size(); ++k) {
        const Piece& piece = pieces_[k];
        // The rows that left this piece rank no lower than its last row; the
        // rows that come rank above it (all the rest come into the last piece).
        const auto inPiece = [&](const RankedScore& row) {
            return RanksAboveKey(row.speed, row.scoreId, piece.lastSpeed, piece.lastScoreId);
        };
        auto leftEnd = l;
        while (leftEnd != left.end() &&
               (inPiece(*leftEnd) || leftEnd->scoreId == piece.lastScoreId))
            ++leftEnd;
        auto cameEnd = c;
        if (k + 1 == pieces_.size())
            cameEnd = came.end();
        while (cameEnd != came.end() && inPiece(*cameEnd))
            ++cameEnd;
        // Rows carried over rank above this piece, so it can be shared as it is only when none are
        // pending.
        if (l == leftEnd && c == cameEnd && pending.empty()) {
            next.Append(piece);
            continue;
        }
        const std::vector<RankedScore>& rows = *piece.rows;
        for (const RankedScore& row : rows) {
            // Passes over rows that are not on this board, such as a best that came and was beaten
            // within the same batch.
            while (l != leftEnd && RanksAbove(*l, row))
                ++l;
            if (l != leftEnd && l->scoreId == row.scoreId) {
                ++l;
                continue;
            }
            while (c != cameEnd && RanksAbove(*c, row))
                pending.push_back(*c++);
            pending.push_back(row);
        }
        // What still ranks below the last row kept: rows that come at the board's end, or just
        // above a last row that has left.
        pending.insert(pending.end(), c, cameEnd);
        l = leftEnd;
        c = cameEnd;
        flush(false);
    }
    // Only a board without pieces still has rows to take here, as the last piece takes all the
    // rest.
    pending.insert(pending.end(), c, came.end());
    flush(true);
    return next;
}
