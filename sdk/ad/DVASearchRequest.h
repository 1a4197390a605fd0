/*
 * Holds the search ad's settings as optional texts, colour pointers and plain numbers. The
 * single-field setters store what they get without checks; numbers outside the enums are dropped
 * later, when the parameters are built. Objects come from request() or createWithParameters(),
 * since the constructor is private. To switch between a solid and a gradient background, use the
 * two combined setters, which clear the other kind.
 */
#pragma once
// DVASearchRequest: the search banner's request. A DVARequest that also
// carries the user's query, the look of the search ad (colours, font, header
// size, border, call button) and custom channels, all sent as one nested
// dictionary under "search". Never cacheable.
#include "platform/ui/Color.h"
#include "sdk/ad/DVARequest.h"

#include <cstdint>

// Each value is a position in the border word table of the .cpp file, so the two must keep the
// same order. The accessors use plain std::uint32_t, to which these unscoped values convert by
// themselves.
enum DVASearchBorderType : std::uint32_t {
    kDVASearchBorderTypeNone = 0,
    kDVASearchBorderTypeDashed = 1,
    kDVASearchBorderTypeDotted = 2,
    kDVASearchBorderTypeSolid = 3,
};

// Positions in the call button word table: 2 is sent as "dark". Light is 0, the field's default,
// so "light" is sent when no colour was chosen.
enum DVASearchCallButtonColor : std::uint32_t {
    kDVASearchCallButtonLight = 0,
    kDVASearchCallButtonMedium = 1,
    kDVASearchCallButtonDark = 2,
};

class DVASearchRequest : public DVARequest {
public:
    static std::shared_ptr<DVASearchRequest> request() {
        // Uses new directly because std::make_shared cannot reach the private constructor.
        return std::shared_ptr<DVASearchRequest>(new DVASearchRequest());
    }
    // Returns the base pointer type: as with ZAZRequest, the class named in the saved parameters
    // may be another one, so callers should not assume a DVASearchRequest.
    static DVARequestPtr createWithParameters(const platform::Dictionary& parameters) {
        return DVARequest::createWithParameters(parameters, "DVASearchRequest");
    }

    std::string className() const override { return "DVASearchRequest"; }
    DVARequestPtr copy() const override;
    bool cacheable() const override { return false; }
    // The inherited parameters plus "search", the search dictionary.
    platform::Dictionary threadSafeParameters() const override;

    const std::optional<std::string>& query() const { return query_; }
    void setQuery(std::optional<std::string> query) { query_ = std::move(query); }
    const platform::ColorPtr& backgroundColor() const { return backgroundColor_; }
    // Replaces the solid colour only. A gradient set earlier stays and is sent beside it;
    // setBackgroundSolid() clears it.
    void setBackgroundColor(platform::ColorPtr color) { backgroundColor_ = std::move(color); }
    const platform::ColorPtr& gradientFrom() const { return gradientFrom_; }
    // Takes one end of the gradient by itself, nil included. copy() depends on this to reproduce a
    // state that the combined setter would refuse.
    void setGradientFrom(platform::ColorPtr color) { gradientFrom_ = std::move(color); }
    const platform::ColorPtr& gradientTo() const { return gradientTo_; }
    void setGradientTo(platform::ColorPtr color) { gradientTo_ = std::move(color); }
    const platform::ColorPtr& headerColor() const { return headerColor_; }
    void setHeaderColor(platform::ColorPtr color) { headerColor_ = std::move(color); }
    const platform::ColorPtr& descriptionTextColor() const { return descriptionTextColor_; }
    void setDescriptionTextColor(platform::ColorPtr color) { descriptionTextColor_ = std::move(color); }
    const platform::ColorPtr& anchorTextColor() const { return anchorTextColor_; }
    void setAnchorTextColor(platform::ColorPtr color) { anchorTextColor_ = std::move(color); }
    const std::optional<std::string>& fontFamily() const { return fontFamily_; }
    void setFontFamily(std::optional<std::string> family) { fontFamily_ = std::move(family); }
    std::uint32_t headerTextSize() const { return headerTextSize_; }
    void setHeaderTextSize(std::uint32_t size) { headerTextSize_ = size; }
    const platform::ColorPtr& borderColor() const { return borderColor_; }
    void setBorderColor(platform::ColorPtr color) { borderColor_ = std::move(color); }
    std::uint32_t borderType() const { return borderType_; }
    // A value above 3 is kept and returned by borderType(), but sends no "btype", so after saving
    // and restoring it reads 0.
    void setBorderType(std::uint32_t type) { borderType_ = type; }
    std::uint32_t borderThickness() const { return borderThickness_; }
    void setBorderThickness(std::uint32_t thickness) { borderThickness_ = thickness; }
    const std::optional<std::string>& customChannels() const { return customChannels_; }
    void setCustomChannels(std::optional<std::string> channels) { customChannels_ = std::move(channels); }
    std::uint32_t callButtonColor() const { return callButtonColor_; }
    // Behaves like the border type: a value above 2 sends no "callbuttoncolor" and is restored as
    // 0.
    void setCallButtonColor(std::uint32_t color) { callButtonColor_ = color; }

    // A solid background: the colour (nil allowed), no gradient.
    void setBackgroundSolid(platform::ColorPtr color);
    // A gradient background, only when both colours are given.
    void setBackgroundGradientFromToColor(platform::ColorPtr from, platform::ColorPtr to);

protected:
    // Supplies the base class with an empty object of this class; copy() casts the base class's
    // result to DVASearchRequest and needs it to be one.
    DVARequestPtr makeInstance() const override { return request(); }
    void initWithParameters(const platform::Dictionary& parameters) override;

private:
    DVASearchRequest() = default;

    platform::Dictionary searchParameters() const;

    // Unset and empty differ: an unset query sends no "q", while an empty one sends "q" with empty
    // text. The font and the channels follow the same rule.
    std::optional<std::string> query_;
    // A null colour means not set and sends no key.
    platform::ColorPtr backgroundColor_;
    platform::ColorPtr gradientFrom_;
    platform::ColorPtr gradientTo_;
    platform::ColorPtr headerColor_;
    platform::ColorPtr descriptionTextColor_;
    platform::ColorPtr anchorTextColor_;
    std::optional<std::string> fontFamily_;
    std::uint32_t headerTextSize_ = 0;
    platform::ColorPtr borderColor_;
    std::uint32_t borderType_ = 0;
    std::uint32_t borderThickness_ = 0;
    std::optional<std::string> customChannels_;
    std::uint32_t callButtonColor_ = 0;
};

void DVASearchRequestLinkAnchor();
