#pragma once
// What an ad response carries. The numbers are the ones its events report and
// the one a native request sends as its "native_version".
enum class DVAAdResponseType : unsigned {
    Invalid = 0,
    HTML = 1,
    Mediation = 2,
    Native = 3,
    CustomRendering = 4,
};
