/*
 * Relates view attributes as first = multiplier × second + constant, or as an inequality, and
 * turns such relations into frames. Activating a constraint installs it on a view that contains
 * both items, or on the item itself when there is just one. solveConstraints then gathers the
 * constraints of a container and its direct subviews, rewrites each as a term about one subview,
 * and solves each axis by itself. Terms read current frames, so results depend on the order of
 * subviews and on the second pass.
 */
#include "platform/ui/LayoutConstraint.h"

#include <algorithm>
#include <cmath>
#include <map>

namespace platform {

// Input is normalised here: without a second item its attribute is dropped, a non-finite
// multiplier becomes 1 and a non-finite constant becomes 0, which keeps NaN out of the solver.
LayoutConstraint::LayoutConstraint(const ViewPtr& firstItem, LayoutAttribute firstAttribute, LayoutRelation relation,
                                   const ViewPtr& secondItem, LayoutAttribute secondAttribute, double multiplier,
                                   double constant)
    : first_(firstItem), second_(secondItem), firstAttribute_(firstAttribute),
      secondAttribute_(secondItem ? secondAttribute : LayoutAttribute::NotAnAttribute), relation_(relation),
      multiplier_(std::isfinite(multiplier) ? multiplier : 1.0), constant_(std::isfinite(constant) ? constant : 0.0) {}

LayoutConstraintPtr LayoutConstraint::constraintWithItemAttributeRelatedByToItemAttributeMultiplierConstant(
    const ViewPtr& firstItem, LayoutAttribute firstAttribute, LayoutRelation relation, const ViewPtr& secondItem,
    LayoutAttribute secondAttribute, double multiplier, double constant) {
    if (!firstItem || firstAttribute == LayoutAttribute::NotAnAttribute) return nullptr;
    return std::make_shared<LayoutConstraint>(firstItem, firstAttribute, relation, secondItem, secondAttribute,
                                              multiplier, constant);
}

void LayoutConstraint::setConstant(double constant) {
    // A non-finite value leaves the old constant in place and asks for no layout.
    if (!std::isfinite(constant)) return;
    constant_ = constant;
    if (auto v = installedOn_.lock()) v->setNeedsLayout();
}

bool LayoutConstraint::isActive() const {
    auto v = installedOn_.lock();
    if (!v) return false;
    const auto& list = v->constraints();
    // The weak pointer alone is not proof; the view must also still list this constraint.
    return std::any_of(list.begin(), list.end(), [this](const LayoutConstraintPtr& c) { return c.get() == this; });
}

void LayoutConstraint::setActive(bool active) {
    auto self = std::static_pointer_cast<LayoutConstraint>(shared_from_this());
    if (!active) {
        if (auto v = installedOn_.lock()) v->removeConstraint(self);
        return;
    }
    // Keeps a repeated activation from adding the constraint a second time.
    if (isActive()) return;
    auto a = firstItem(), b = secondItem();
    if (!a) return;
    // A constraint on one item, such as a fixed width, lives on that item. This is why
    // solveConstraints also collects the constraints of each subview.
    ViewPtr host = a;
    if (b) {
        // The nearest common ancestor of the two items.
        host = nullptr;
        // Climbs from the first item until an ancestor also contains the second. For two siblings
        // the first item fails the test and their shared superview passes it.
        for (auto v = a; v; v = v->superview()) {
            if (b->isDescendantOfView(v.get())) {
                host = v;
                break;
            }
        }
        if (!host) return;  // items in different trees: nothing to relate
    }
    host->addConstraint(self);
}

void LayoutConstraint::activateConstraints(const std::vector<LayoutConstraintPtr>& constraints) {
    for (const auto& c : constraints)
        if (c) c->setActive(true);
}

void LayoutConstraint::deactivateConstraints(const std::vector<LayoutConstraintPtr>& constraints) {
    for (const auto& c : constraints)
        if (c) c->setActive(false);
}

// ---- Solver

namespace {

enum Axis { Horizontal = 0, Vertical = 1 };

// Leading and trailing are treated as left and right, so both names share one key when solveAxis
// collects known values.
LayoutAttribute canonical(LayoutAttribute a) {
    if (a == LayoutAttribute::Leading) return LayoutAttribute::Left;
    if (a == LayoutAttribute::Trailing) return LayoutAttribute::Right;
    return a;
}

Axis axisOf(LayoutAttribute a) {
    switch (canonical(a)) {
    case LayoutAttribute::Top:
    case LayoutAttribute::Bottom:
    case LayoutAttribute::Height:
    case LayoutAttribute::CenterY:
        return Vertical;
    default:
        return Horizontal;
    }
}

bool isSize(LayoutAttribute a) { return a == LayoutAttribute::Width || a == LayoutAttribute::Height; }

// An attribute's value in the container's bounds coordinates.
double valueOf(const View& item, LayoutAttribute attribute, const View& container) {
    // Subview frames are expressed in the container's bounds coordinates, but the container's own
    // frame is in its superview's, so its bounds are used instead.
    const Rect r = &item == &container ? container.bounds() : item.frame();
    switch (canonical(attribute)) {
    case LayoutAttribute::Left: return r.minX();
    case LayoutAttribute::Right: return r.maxX();
    case LayoutAttribute::Top: return r.minY();
    case LayoutAttribute::Bottom: return r.maxY();
    case LayoutAttribute::Width: return r.width();
    case LayoutAttribute::Height: return r.height();
    case LayoutAttribute::CenterX: return r.midX();
    case LayoutAttribute::CenterY: return r.midY();
    default: return 0;
    }
}

// One relation about a constrained subview: view.attribute (relation) value.
struct Term {
    // Not owned; it serves to match the term to the subview being solved.
    View* view;
    LayoutAttribute attribute;
    LayoutRelation relation;
    double value;
    double priority;
};

// Turns a constraint into a term about a direct subview of the container, when it is one.
bool termFor(const LayoutConstraint& c, View& container, Term& out) {
    auto a = c.firstItem(), b = c.secondItem();
    // Only a direct subview that has given up its autoresizing frame may be moved by the solver.
    auto constrained = [&](const ViewPtr& v) {
        return v && v->superview().get() == &container && !v->translatesAutoresizingMaskIntoConstraints();
    };
    if (constrained(a)) {
        const double other = b ? valueOf(*b, c.secondAttribute(), container) : 0.0;
        // The other side is reduced to a number now: width = 0.5 × other width + 10 with an other
        // width of 200 gives 110. When both items are movable siblings, this branch wins and the
        // term moves just the first.
        out = {a.get(), canonical(c.firstAttribute()), c.relation(), c.multiplier() * (b ? other : 0.0) + c.constant(),
               c.priority()};
        if (!b) out.value = c.constant();
        return true;
    }
    // Reached when the second item is the movable one, for example container.right = child.right +
    // 20. With the container's right edge at 320 the child's is 300. A zero multiplier says
    // nothing about the second item and could not be divided by.
    if (b && constrained(b) && c.multiplier() != 0) {
        // a = m b + k  ⇔  b = (a − k) / m; the relation flips with a negative multiplier.
        const double value = (valueOf(*a, c.firstAttribute(), container) - c.constant()) / c.multiplier();
        LayoutRelation relation = c.relation();
        if (relation != LayoutRelation::Equal) {
            // Seen from the second item, a positive multiplier reverses the inequality:
            // container.right ≥ child.right + 20 means child.right ≤ 300. With a negative
            // multiplier, the division reverses it once more and the relation stays as written.
            const bool flip = c.multiplier() > 0;
            if (flip) {
                relation = relation == LayoutRelation::GreaterThanOrEqual ? LayoutRelation::LessThanOrEqual
                                                                          : LayoutRelation::GreaterThanOrEqual;
            }
        }
        out = {b.get(), canonical(c.secondAttribute()), relation, value, c.priority()};
        return true;
    }
    return false;
}

struct AxisSolution {
    std::map<LayoutAttribute, double> known;  // at most two independent attributes
};

// Solves one axis of one view. On entry origin and length hold the current frame values, used when
// the terms leave something open; on return they hold the result.
void solveAxis(View& view, Axis axis, const std::vector<Term>& terms, double& origin, double& length) {
    const LayoutAttribute start = axis == Horizontal ? LayoutAttribute::Left : LayoutAttribute::Top;
    const LayoutAttribute end = axis == Horizontal ? LayoutAttribute::Right : LayoutAttribute::Bottom;
    const LayoutAttribute center = axis == Horizontal ? LayoutAttribute::CenterX : LayoutAttribute::CenterY;
    const LayoutAttribute size = axis == Horizontal ? LayoutAttribute::Width : LayoutAttribute::Height;
    std::map<LayoutAttribute, double> known;
    for (const auto& t : terms) {
        if (t.relation != LayoutRelation::Equal || axisOf(t.attribute) != axis) continue;
        // Two equalities settle an axis, and terms arrive with the highest priority first, so
        // later ones are dropped. Left = 10, right = 110, width = 50 in that order keeps the two
        // edges and gives a width of 100.
        if (known.count(t.attribute) || known.size() >= 2) continue;
        known[t.attribute] = t.value;
    }
    // Size first: given, from two positions, intrinsic, or current.
    double w;
    if (known.count(size)) {
        w = known[size];
    } else if (known.count(start) && known.count(end)) {
        w = known[end] - known[start];
    } else if (known.count(start) && known.count(center)) {
        // The centre is half a length from either edge: left 10 and centre 60 give 2 × 50 = 100.
        w = 2 * (known[center] - known[start]);
    } else if (known.count(end) && known.count(center)) {
        w = 2 * (known[end] - known[center]);
    } else {
        const Size intrinsic = view.intrinsicContentSize();
        const double natural = axis == Horizontal ? intrinsic.width : intrinsic.height;
        // A negative natural size counts as none, and the view keeps its current length.
        w = natural >= 0 ? natural : length;
    }
    // Size limits come before the origin is worked out, because placing by the end or centre needs
    // the final length.
    for (const auto& t : terms) {
        if (t.attribute != size) continue;
        if (t.relation == LayoutRelation::GreaterThanOrEqual && w < t.value) w = t.value;
        if (t.relation == LayoutRelation::LessThanOrEqual && w > t.value) w = t.value;
    }
    // Crossed edges, such as left 30 and right 10, would give -20.
    w = std::max(0.0, w);
    double x = origin;
    // The start edge has precedence. With left 10, right 110 and a width limit of 80, the view
    // spans 10 to 90 and its right edge gives way.
    if (known.count(start)) x = known[start];
    else if (known.count(end)) x = known[end] - w;
    else if (known.count(center)) x = known[center] - w / 2;
    for (const auto& t : terms) {
        if (axisOf(t.attribute) != axis || isSize(t.attribute) || t.relation == LayoutRelation::Equal) continue;
        // The distance from the origin to the limited attribute turns each limit into a shift of
        // the whole view. With x = 250 and w = 100, right ≤ 300 finds 350 and moves x to 200; the
        // length is unchanged.
        const double offset = t.attribute == start ? 0 : t.attribute == end ? w : w / 2;
        const double at = x + offset;
        if (t.relation == LayoutRelation::GreaterThanOrEqual && at < t.value) x = t.value - offset;
        if (t.relation == LayoutRelation::LessThanOrEqual && at > t.value) x = t.value - offset;
    }
    origin = x;
    length = w;
}

} // namespace

void solveConstraints(View& container) {
    std::vector<LayoutConstraintPtr> all(container.constraints());
    for (const auto& child : container.subviews()) {
        for (const auto& c : child->constraints()) all.push_back(c);
    }
    if (all.empty()) return;
    // The stable sort keeps the gathering order among equal priorities: the container's
    // constraints first, then those of each subview in turn. solveAxis relies on this order to
    // choose its two equalities.
    std::stable_sort(all.begin(), all.end(),
                     [](const LayoutConstraintPtr& a, const LayoutConstraintPtr& b) { return a->priority() > b->priority(); });
    // Two passes so that a view constrained to a sibling sees the sibling's solved frame.
    for (int pass = 0; pass < 2; ++pass) {
        // A copy of the list, which stays fixed and keeps the subviews alive while frames are
        // being set.
        const auto children = container.subviews();
        for (const auto& child : children) {
            if (child->translatesAutoresizingMaskIntoConstraints()) continue;
            std::vector<Term> terms;
            for (const auto& c : all) {
                Term t;
                // Terms are built afresh for each subview and pass, since their values come from
                // frames that earlier steps may have changed. If A follows B's right edge but is
                // solved before B, the first pass uses B's old frame and the second its new one.
                if (termFor(*c, container, t) && t.view == child.get()) terms.push_back(t);
            }
            // A subview no term speaks about keeps its frame and is not resized to its natural
            // size.
            if (terms.empty()) continue;
            Rect f = child->frame();
            solveAxis(*child, Horizontal, terms, f.origin.x, f.size.width);
            solveAxis(*child, Vertical, terms, f.origin.y, f.size.height);
            child->setFrame(f);
        }
    }
}

} // namespace platform
