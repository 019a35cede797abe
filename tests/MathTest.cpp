// Vector and matrix math against values worked out by hand: the column-major layout,
// the operand order of both products, and the transforms and projections the camera,
// the scene generator and the overlay are built from.
#include <gtest/gtest.h>

#include "logic/Math.h"

#include <cmath>
#include <utility>

namespace Tmpl
{
namespace
{

constexpr float Tolerance = 1e-6f;

void ExpectNear(const Vec4& actual, const Vec4& expected, float tolerance = Tolerance)
{
    EXPECT_NEAR(actual.x, expected.x, tolerance);
    EXPECT_NEAR(actual.y, expected.y, tolerance);
    EXPECT_NEAR(actual.z, expected.z, tolerance);
    EXPECT_NEAR(actual.w, expected.w, tolerance);
}

void ExpectNear(const Vec3& actual, const Vec3& expected, float tolerance = Tolerance)
{
    EXPECT_NEAR(actual.x, expected.x, tolerance);
    EXPECT_NEAR(actual.y, expected.y, tolerance);
    EXPECT_NEAR(actual.z, expected.z, tolerance);
}

void ExpectEqual(const Mat4& actual, const Mat4& expected)
{
    for (int c = 0; c < 4; ++c)
        EXPECT_TRUE(actual[c] == expected[c]) << "column " << c << ": " << actual[c].x << ", " << actual[c].y
                                              << ", " << actual[c].z << ", " << actual[c].w;
}

Vec4 Point(float x, float y, float z)
{
    return {x, y, z, 1.0f};
}

// Every element distinct, so a transposed or shuffled read shows.
Mat4 Counting()
{
    return Mat4({1, 2, 3, 4}, {5, 6, 7, 8}, {9, 10, 11, 12}, {13, 14, 15, 16});
}

TEST(MathTest, ElementOfRowRAndColumnCIsFloat4CPlusR)
{
    const Mat4 m = Counting();
    const float* data = m.Data();
    for (int c = 0; c < 4; ++c)
    {
        SCOPED_TRACE(testing::Message() << "column " << c);
        EXPECT_EQ(data[4 * c + 0], m[c].x);
        EXPECT_EQ(data[4 * c + 1], m[c].y);
        EXPECT_EQ(data[4 * c + 2], m[c].z);
        EXPECT_EQ(data[4 * c + 3], m[c].w);
    }
    EXPECT_EQ(data[1], 2.0f);
    EXPECT_EQ(data[4], 5.0f);
    // A translation sits in column 3, floats 12 to 14.
    const Mat4 t = Translate(Mat4(), {7, 8, 9});
    EXPECT_EQ(t.Data()[12], 7.0f);
    EXPECT_EQ(t.Data()[13], 8.0f);
    EXPECT_EQ(t.Data()[14], 9.0f);
    EXPECT_EQ(t.Data()[3], 0.0f);
}

TEST(MathTest, IdentityHasOnesOnTheDiagonal)
{
    ExpectEqual(Mat4(), Mat4({1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}));
    ExpectEqual(Mat4::Identity(), Mat4());
}

TEST(MathTest, MatrixTimesVectorWeighsTheColumns)
{
    // col0 * 1 + col1 * 2 + col2 * 3 + col3 * 4, by hand.
    const Vec4 v = Counting() * Vec4{1, 2, 3, 4};
    EXPECT_TRUE(v == (Vec4{1 + 10 + 27 + 52, 2 + 12 + 30 + 56, 3 + 14 + 33 + 60, 4 + 16 + 36 + 64}));
}

TEST(MathTest, MatrixProductAppliesTheRightOperandFirst)
{
    // A x B, column j = A x (column j of B).
    const Mat4 a = Counting();
    const Mat4 b({1, 0, 2, 0}, {0, 1, 0, 0}, {0, 0, 1, 3}, {1, 1, 1, 1});
    const Mat4 product = a * b;
    ExpectEqual(product,
                Mat4({1 + 18, 2 + 20, 3 + 22, 4 + 24}, {5, 6, 7, 8}, {9 + 39, 10 + 42, 11 + 45, 12 + 48},
                     {1 + 5 + 9 + 13, 2 + 6 + 10 + 14, 3 + 7 + 11 + 15, 4 + 8 + 12 + 16}));

    // Translate then scale differs from scale then translate; a point goes through B first.
    const Mat4 translate = Translate(Mat4(), {10, 0, 0});
    const Mat4 scale = Scale(Mat4(), {2, 2, 2});
    EXPECT_TRUE((translate * scale) * Point(1, 1, 1) == Point(12, 2, 2));
    EXPECT_TRUE((scale * translate) * Point(1, 1, 1) == Point(22, 2, 2));
}

TEST(MathTest, TranslateAndScalePostMultiply)
{
    const Mat4 m = Counting();
    // m x translation(1, 2, 3): column 3 = col0 + 2 col1 + 3 col2 + col3.
    const Mat4 t = Translate(m, {1, 2, 3});
    EXPECT_TRUE(t[3] == (Vec4{1 + 10 + 27 + 13, 2 + 12 + 30 + 14, 3 + 14 + 33 + 15, 4 + 16 + 36 + 16}));
    EXPECT_TRUE(t[0] == m[0] && t[1] == m[1] && t[2] == m[2]);
    // m x scaling(2, 3, 4): columns 0 to 2 scaled, column 3 kept.
    ExpectEqual(Scale(m, {2, 3, 4}),
                Mat4({2, 4, 6, 8}, {15, 18, 21, 24}, {36, 40, 44, 48}, {13, 14, 15, 16}));
}

TEST(MathTest, VectorOperations)
{
    EXPECT_TRUE(Cross({1, 0, 0}, {0, 1, 0}) == (Vec3{0, 0, 1}));
    EXPECT_TRUE(Cross({1, 2, 3}, {4, 5, 6}) == (Vec3{2 * 6 - 5 * 3, 3 * 4 - 6 * 1, 1 * 5 - 4 * 2}));
    EXPECT_EQ(Dot({1, 2, 3}, {4, -5, 6}), 12.0f);
    EXPECT_EQ(Length({3, 0, 4}), 5.0f);
    ExpectNear(Normalize({3, 0, 4}), {0.6f, 0.0f, 0.8f});
    EXPECT_TRUE((Vec3{1, 2, 3} - Vec3{4, 6, 8}) == (Vec3{-3, -4, -5}));
    EXPECT_TRUE((Vec3{1, 2, 3} * Vec3{4, 5, 6}) == (Vec3{4, 10, 18}));
    EXPECT_TRUE((Vec3{1, 2, 3} / Vec3{4, 5, 6}) == (Vec3{1.0f / 4, 2.0f / 5, 3.0f / 6}));
    Vec3 v = {1, 1, 1};
    v += {1, 2, 3};
    v -= {0, 0, 1};
    EXPECT_TRUE(v == (Vec3{2, 3, 3}));
    EXPECT_TRUE((Vec4{1, 2, 3, 4} + Vec4{1, 1, 1, 1}) * 2.0f == (Vec4{4, 6, 8, 10}));
}

// The reciprocals of the unit direction, against the same quantity worked out in double:
// 5/3 and 5/4 for a 3-4-5 triangle, the signs of each axis, and infinities where the
// direction has no component.
TEST(MathTest, InverseDirectionIsTheReciprocalOfTheUnitDirection)
{
    struct Case
    {
        Vec3 origin;
        Vec3 centre;
    };
    const Case cases[] = {
        {.origin = {0, 0, 0}, .centre = {3, 4, 12}},
        {.origin = {1000, 10, 0}, .centre = {-40, 80, -120}},
        {.origin = {-7.5f, 2.25f, 1e4f}, .centre = {3, -4, -0.5f}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message()
                     << "origin (" << c.origin.x << ", " << c.origin.y << ", " << c.origin.z << ")");
        const Vec3 inverse = InverseDirection(c.origin, c.centre);
        const double dx = double(c.centre.x) - c.origin.x;
        const double dy = double(c.centre.y) - c.origin.y;
        const double dz = double(c.centre.z) - c.origin.z;
        const double length = std::sqrt(dx * dx + dy * dy + dz * dz);
        EXPECT_FLOAT_EQ(inverse.x, float(length / dx));
        EXPECT_FLOAT_EQ(inverse.y, float(length / dy));
        EXPECT_FLOAT_EQ(inverse.z, float(length / dz));
    }

    const Vec3 alongX = InverseDirection({0, 2, 3}, {5, 2, 3});
    EXPECT_EQ(alongX.x, 1.0f);
    EXPECT_EQ(alongX.y, INFINITY);
    EXPECT_EQ(alongX.z, INFINITY);
    const Vec3 backwards = InverseDirection({0, 0, 0}, {0, -2, 0});
    EXPECT_EQ(backwards.y, -1.0f);
    // At the centre itself there is no direction: every component is NaN.
    const Vec3 none = InverseDirection({1, 2, 3}, {1, 2, 3});
    EXPECT_TRUE(std::isnan(none.x) && std::isnan(none.y) && std::isnan(none.z));
}

TEST(MathTest, LookAtFromPlusZIsTheIdentityRotation)
{
    ExpectEqual(LookAt({0, 0, 5}, {0, 0, 0}, {0, 1, 0}),
                Mat4({1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, -5, 1}));
}

TEST(MathTest, LookAtFromPlusXTurnsTheWorld)
{
    // f = (-1, 0, 0), s = f x up = (0, 0, -1), t = s x f = (0, 1, 0); columns
    // (s.x, t.x, -f.x), (s.y, t.y, -f.y), (s.z, t.z, -f.z), (-s.e, -t.e, f.e).
    const Mat4 view = LookAt({3, 0, 0}, {0, 0, 0}, {0, 1, 0});
    ExpectEqual(view, Mat4({0, 0, 1, 0}, {0, 1, 0, 0}, {-1, 0, 0, 0}, {0, 0, -3, 1}));
    // The eye goes to the view origin, the centre straight ahead on -z.
    EXPECT_TRUE(view * Point(3, 0, 0) == Point(0, 0, 0));
    EXPECT_TRUE(view * Point(0, 0, 0) == Point(0, 0, -3));
    // A point on the world's -z side is to the camera's right.
    EXPECT_TRUE(view * Point(3, 0, -1) == Point(1, 0, 0));
}

TEST(MathTest, LookAtWithAnOffsetEyeMapsEyeAndCentre)
{
    const Vec3 eye = {100, 50, 200};
    const Vec3 centre = {10, -20, 30};
    const Mat4 view = LookAt(eye, centre, {0, 1, 0});
    ExpectNear(view * Point(eye.x, eye.y, eye.z), Point(0, 0, 0), 1e-4f);
    const float distance = Length(centre - eye);
    ExpectNear(view * Point(centre.x, centre.y, centre.z), Point(0, 0, -distance), 1e-3f);
    // Up stays up: a point above the centre has positive view y and no view x.
    const Vec4 above = view * Point(centre.x, centre.y + 10.0f, centre.z);
    EXPECT_GT(above.y, 0.0f);
    EXPECT_NEAR(above.x, 0.0f, 1e-4f);
}

TEST(MathTest, PerspectiveElementsAtNinetyDegrees)
{
    const float near = 0.1f;
    const float far = 10000.0f;
    const Mat4 p = Perspective(1.5707964f, 600, 600, near, far);
    EXPECT_NEAR(p[1].y, 1.0f, 1e-6f);
    EXPECT_EQ(p[0].x, p[1].y * 600 / 600);
    EXPECT_EQ(p[2].z, (near + far) * (-1.0f / (far - near)));
    EXPECT_EQ(p[2].w, -1.0f);
    EXPECT_EQ(p[3].z, (far * 2.0f * near) * (-1.0f / (far - near)));
    EXPECT_EQ(p[3].w, 0.0f);
    const std::pair<const char*, float> zeros[] = {
        {"p[0].y", p[0].y}, {"p[0].z", p[0].z}, {"p[0].w", p[0].w}, {"p[1].x", p[1].x}, {"p[1].z", p[1].z},
        {"p[1].w", p[1].w}, {"p[2].x", p[2].x}, {"p[2].y", p[2].y}, {"p[3].x", p[3].x}, {"p[3].y", p[3].y}};
    for (const auto& [name, element] : zeros)
        EXPECT_EQ(element, 0.0f) << name;
    // Depth: the near plane to -1, the far plane to +1.
    const Vec4 atNear = p * Point(0, 0, -near);
    const Vec4 atFar = p * Point(0, 0, -far);
    EXPECT_NEAR(atNear.z / atNear.w, -1.0f, 1e-4f);
    EXPECT_NEAR(atFar.z / atFar.w, 1.0f, 1e-4f);
}

TEST(MathTest, PerspectiveTakesTheAngleInRadiansUnchanged)
{
    // The program passes 120.0: that is 120 radians, half of it 60 radians.
    const Mat4 p = Perspective(120.0f, 1280, 720, 0.1f, 10000.0f);
    const float g = std::cos(60.0f) / std::sin(60.0f);
    EXPECT_FLOAT_EQ(p[1].y, g);
    EXPECT_NEAR(p[1].y, 3.1246f, 1e-3f);
    EXPECT_FLOAT_EQ(p[0].x, g * 720 / 1280);
    // Not the g of 120 degrees (0.577), which a conversion inside would give.
    EXPECT_GT(std::fabs(p[1].y - 0.57735f), 0.1f);
}

TEST(MathTest, OrthographicMapsPixelsToClipSpaceWithYDown)
{
    const Mat4 o = Orthographic(0, 800, 600, 0, -1, 1);
    const Vec4 topLeft = o * Point(0, 0, 0);
    const Vec4 bottomRight = o * Point(800, 600, 0);
    ExpectNear(topLeft, {-1, 1, 0, 1});
    ExpectNear(bottomRight, {1, -1, 0, 1});
    EXPECT_EQ(topLeft.z, 0.0f);
    ExpectNear(o * Point(400, 300, 0), {0, 0, 0, 1});
    // The elements themselves: 2 / (r - l), 2 / (t - b), -2 / (f - n) and column 3.
    EXPECT_EQ(o[0].x, 2.0f / 800);
    EXPECT_EQ(o[1].y, 2.0f / -600);
    EXPECT_EQ(o[2].z, -1.0f);
    EXPECT_TRUE(o[3] == (Vec4{800 * (-1.0f / 800), 600 * (-1.0f / -600), 0, 1}));
    EXPECT_EQ(o[0].y, 0.0f);
    EXPECT_EQ(o[1].x, 0.0f);
}

TEST(MathTest, OrthographicWithNearAndFarMapsDepthToMinusOneAndOne)
{
    const Mat4 o = Orthographic(-2, 2, -1, 1, 1, 5);
    ExpectNear(o * Point(-2, -1, -1), {-1, -1, -1, 1});
    ExpectNear(o * Point(2, 1, -5), {1, 1, 1, 1});
}

struct RotateCase
{
    const char* name;
    Vec3 axis;
    float degrees;
    Vec4 point;
    Vec4 expected;
};

void PrintTo(const RotateCase& c, std::ostream* out)
{
    *out << c.name;
}

class RotateTest : public ::testing::TestWithParam<RotateCase>
{
};

TEST_P(RotateTest, TurnsCounterClockwiseLookingDownTheAxis)
{
    const RotateCase& c = GetParam();
    ExpectNear(Rotate(Mat4(), c.degrees * Radians, c.axis) * c.point, c.expected, 1e-6f);
}

const float Root2 = 0.70710678f;

INSTANTIATE_TEST_SUITE_P(
    Cases, RotateTest,
    ::testing::Values(RotateCase{"YQuarterTurn", {0, 1, 0}, 90, {1, 0, 0, 1}, {0, 0, -1, 1}},
                      RotateCase{"LongYAxis", {0, 5, 0}, 90, {1, 0, 0, 1}, {0, 0, -1, 1}},
                      RotateCase{"XQuarterTurn", {1, 0, 0}, 90, {0, 1, 0, 1}, {0, 0, 1, 1}},
                      RotateCase{"ZQuarterTurn", {0, 0, 1}, 90, {1, 0, 0, 1}, {0, 1, 0, 1}},
                      RotateCase{"NegativeAngle", {0, 0, 1}, -90, {1, 0, 0, 1}, {0, -1, 0, 1}},
                      // Axis (1, 1, 0) of length 3 root 2: z goes to a x z = (1, -1, 0) / root 2.
                      RotateCase{"TiltedLongAxis", {3, 3, 0}, 90, {0, 0, 1, 1}, {Root2, -Root2, 0, 1}},
                      RotateCase{"PointOnTheAxisStays", {3, 3, 0}, 90, {2, 2, 0, 1}, {2, 2, 0, 1}},
                      RotateCase{
                          "DiagonalThirdTurnCyclesTheAxes", {2, 2, 2}, 120, {1, 0, 0, 1}, {0, 1, 0, 1}},
                      RotateCase{"HalfTurnOfADirection", {0, 1, 0}, 180, {1, 0, 0, 0}, {-1, 0, 0, 0}}),
    [](const ::testing::TestParamInfo<RotateCase>& info) { return info.param.name; });

TEST(MathTest, RotatePostMultipliesAndKeepsTheTranslation)
{
    // m x R: the point turns first and is then moved by m's translation.
    const Mat4 moved = Rotate(Translate(Mat4(), {10, 0, 0}), 90 * Radians, {0, 1, 0});
    ExpectNear(moved * Point(1, 0, 0), Point(10, 0, -1));
    EXPECT_TRUE(moved[3] == (Vec4{10, 0, 0, 1}));
}

} // namespace
} // namespace Tmpl
