/*
 * Implements child lookup on Node, plus the arena that creates nodes within a count budget and
 * links them under a height cap.
 */
#include "symbolication/demangler/Node.h"

#include <algorithm>

namespace symbolication::demangling {

Node* Node::firstChildOfKind(NodeKind k) const {
    // Scans the children in order and returns the first match, or null when no child has that
    // kind.
    for (Node* c : children) {
        if (c->kind == k) {
            return c;
        }
    }
    return nullptr;
}

Node* NodeArena::make(NodeKind kind, std::string_view text, std::uint64_t index) {
    // Once maxNodes_ nodes exist, creation fails with null instead of growing further.
    if (nodes_.size() >= maxNodes_) {
        return nullptr;
    }
    // A std::deque keeps earlier elements at their addresses when it grows at the end, so the Node
    // pointers handed out stay valid.
    Node& n = nodes_.emplace_back();
    n.kind = kind;
    n.text = std::string(text);
    n.index = index;
    return &n;
}

bool NodeArena::add(Node* parent, Node* child) {
    // A child must be shorter than kMaxHeight, so no parent can exceed it: a child of height 383
    // gives a parent of height 384, while a child of height 384 is refused.
    if (parent == nullptr || child == nullptr || child->height >= kMaxHeight) {
        return false;
    }
    parent->children.push_back(child);
    // The parent becomes one taller than its tallest child; only the parent's height is updated
    // here.
    parent->height = std::max(parent->height, child->height + 1);
    return true;
}

} // namespace symbolication::demangling
