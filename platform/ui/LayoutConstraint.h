#pragma once
// LayoutConstraint: a linear relation between two views' attributes,
// item1.attribute1 (=, ≥, ≤) multiplier × item2.attribute2 + constant, with a
// priority. The solver is deliberately small and deterministic: when a view
// lays out its subviews, each subview that does not translate its
// autoresizing mask gets its frame from the equalities that mention it
// (highest priority first; per axis, the first two independent attributes
// win, a missing size falls back to the intrinsic size, then the current
// one), and the inequalities then clamp sizes and positions.
#include "platform/runtime/Object.h"
#include "platform/ui/View.h"

#include <memory>
#include <vector>

namespace platform {

enum class LayoutAttribute {
    NotAnAttribute = 0,
    Left = 1,
    Right = 2,
    Top = 3,
    Bottom = 4,
    Leading = 5,
    Trailing = 6,
    Width = 7,
    Height = 8,
    CenterX = 9,
    CenterY = 10,
};

enum class LayoutRelation { LessThanOrEqual = -1, Equal = 0, GreaterThanOrEqual = 1 };

inline constexpr double kLayoutPriorityRequired = 1000;
inline constexpr double kLayoutPriorityDefaultHigh = 750;
inline constexpr double kLayoutPriorityDefaultLow = 250;

class LayoutConstraint;
using LayoutConstraintPtr = std::shared_ptr<LayoutConstraint>;

class LayoutConstraint : public Object {
public:
    LayoutConstraint(const ViewPtr& firstItem, LayoutAttribute firstAttribute, LayoutRelation relation,
                     const ViewPtr& secondItem, LayoutAttribute secondAttribute, double multiplier, double constant);

    static LayoutConstraintPtr constraintWithItemAttributeRelatedByToItemAttributeMultiplierConstant(
        const ViewPtr& firstItem, LayoutAttribute firstAttribute, LayoutRelation relation, const ViewPtr& secondItem,
        LayoutAttribute secondAttribute, double multiplier, double constant);

    ViewPtr firstItem() const { return first_.lock(); }
    ViewPtr secondItem() const { return second_.lock(); }
    LayoutAttribute firstAttribute() const { return firstAttribute_; }
    LayoutAttribute secondAttribute() const { return secondAttribute_; }
    LayoutRelation relation() const { return relation_; }
    double multiplier() const { return multiplier_; }
    double constant() const { return constant_; }
    void setConstant(double constant);
    double priority() const { return priority_; }
    void setPriority(double priority) { priority_ = priority; }

    // Active constraints are installed on the items' nearest common ancestor.
    bool isActive() const;
    void setActive(bool active);
    static void activateConstraints(const std::vector<LayoutConstraintPtr>& constraints);
    static void deactivateConstraints(const std::vector<LayoutConstraintPtr>& constraints);
    // Kept by View::addConstraint/removeConstraint.
    void setInstalledOn(const ViewPtr& view) { installedOn_ = view; }

private:
    std::weak_ptr<View> first_;
    std::weak_ptr<View> second_;
    std::weak_ptr<View> installedOn_;
    LayoutAttribute firstAttribute_;
    LayoutAttribute secondAttribute_;
    LayoutRelation relation_;
    double multiplier_;
    double constant_;
    double priority_ = kLayoutPriorityRequired;
};

// Sets the frames of `container`'s constrained subviews (called by the layout pass).
void solveConstraints(View& container);

} // namespace platform
