#pragma once

#include "server/store/ScoreStore.h"

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <span>
#include <vector>

// Whether a row of `speed` and `scoreId` ranks above one of `otherSpeed` and
// `otherScoreId` on a board: faster, or as fast and stored earlier.
constexpr bool RanksAboveKey(std::int32_t speed, std::int64_t scoreId, std::int32_t otherSpeed,
                             std::int64_t otherScoreId)
{
    return speed != otherSpeed ? speed > otherSpeed : scoreId < otherScoreId;
}

inline bool RanksAbove(const RankedScore& a, const RankedScore& b)
{
    return RanksAboveKey(a.speed, a.scoreId, b.speed, b.scoreId);
}

// A board's rows in rank order, held in immutable pieces of a few hundred
// rows that the next board shares: a commit that changes a few rows copies
// the pieces that hold them, not a board of a hundred thousand nicks.
class BoardRows
{
    struct Piece {
        std::shared_ptr<const std::vector<RankedScore>> rows;
        std::int64_t newest = 0; // the latest postedAt of its rows
        // Its last row's rank, here so that a merge passes the pieces it
        // leaves alone without reading their rows.
        std::int32_t lastSpeed = 0;
        std::int64_t lastScoreId = 0;
    };

public:
    // Rows a piece is cut to; a piece holds up to twice as many before it is split.
    static constexpr std::size_t PieceRows = 256;

    class const_iterator
    {
    public:
        using iterator_category = std::random_access_iterator_tag;
        using value_type = RankedScore;
        using difference_type = std::ptrdiff_t;
        using pointer = const RankedScore*;
        using reference = const RankedScore&;

        const_iterator() = default;
        reference operator*() const { return (*(*pieces_)[piece_].rows)[offset_]; }
        pointer operator->() const { return &**this; }
        reference operator[](difference_type n) const { return *(*this + n); }
        const_iterator& operator++();
        const_iterator operator++(int)
        {
            const_iterator before = *this;
            ++*this;
            return before;
        }
        const_iterator& operator--() { return *this -= 1; }
        const_iterator operator--(int)
        {
            const_iterator before = *this;
            --*this;
            return before;
        }
        const_iterator& operator+=(difference_type n);
        const_iterator& operator-=(difference_type n) { return *this += -n; }
        friend const_iterator operator+(const_iterator at, difference_type n) { return at += n; }
        friend const_iterator operator+(difference_type n, const_iterator at) { return at += n; }
        friend const_iterator operator-(const_iterator at, difference_type n) { return at -= n; }
        friend difference_type operator-(const const_iterator& a, const const_iterator& b)
        {
            return static_cast<difference_type>(a.index_) - static_cast<difference_type>(b.index_);
        }
        friend bool operator==(const const_iterator& a, const const_iterator& b)
        {
            return a.index_ == b.index_;
        }
        friend auto operator<=>(const const_iterator& a, const const_iterator& b)
        {
            return a.index_ <=> b.index_;
        }

    private:
        friend class BoardRows;
        const_iterator(const BoardRows& rows, std::size_t index);

        const std::vector<Piece>* pieces_ = nullptr;
        const std::vector<std::size_t>* starts_ = nullptr;
        std::size_t index_ = 0, piece_ = 0, offset_ = 0;
    };

    BoardRows() = default;
    // From rows already in rank order.
    explicit BoardRows(std::vector<RankedScore> rows);

    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    const RankedScore& operator[](std::size_t index) const { return begin()[index]; }
    const RankedScore& at(std::size_t index) const;
    const RankedScore& front() const { return (*pieces_.front().rows).front(); }
    const_iterator begin() const { return const_iterator(*this, 0); }
    const_iterator end() const { return const_iterator(*this, size_); }

    // The latest postedAt of any row (0 when there is none).
    std::int64_t Newest() const;

    // Rows [first, first + count), as many as there are.
    std::vector<RankedScore> Slice(std::size_t first, std::size_t count) const;

    // These rows without `left` (rows of these) and with `came` (rows not
    // among these), both in rank order; the pieces neither touches are shared.
    BoardRows Merged(std::span<const RankedScore> left, std::span<const RankedScore> came) const;

private:
    // Moves `rows` (in rank order) to the end, in pieces of PieceRows.
    void Append(std::span<RankedScore> rows);
    void Append(Piece piece);

    std::vector<Piece> pieces_;
    std::vector<std::size_t> starts_; // the index of each piece's first row
    std::size_t size_ = 0;
};
