// Float vector and matrix value types with the few operations the scene, camera,
// renderers and occlusion test need. OpenGL conventions: column-major, right-handed,
// radians. Every operation is written in a fixed operand order so results are reproducible.
#pragma once

#include <cmath>

namespace Tmpl
{

// Degrees to radians: multiply an angle in degrees by this before passing it here.
constexpr float Radians = 0.017453292f;

struct Vec3
{
    float x = 0.0f;
    float y = 0.0f;
    float z = 0.0f;
};

struct Vec4
{
    float x = 0.0f;
    float y = 0.0f;
    float z = 0.0f;
    float w = 0.0f;
};

// Four columns; element (row r, column c) is float 4c + r. Data() goes to OpenGL untransposed.
struct Mat4
{
    Vec4 columns[4];

    // The identity.
    Mat4() : Mat4(1.0f) {}
    explicit Mat4(float diagonal)
        : columns{{diagonal, 0, 0, 0}, {0, diagonal, 0, 0}, {0, 0, diagonal, 0}, {0, 0, 0, diagonal}}
    {
    }
    Mat4(const Vec4& c0, const Vec4& c1, const Vec4& c2, const Vec4& c3) : columns{c0, c1, c2, c3} {}

    static Mat4 Identity() { return Mat4(1.0f); }

    Vec4& operator[](int column) { return columns[column]; }
    const Vec4& operator[](int column) const { return columns[column]; }
    const float* Data() const { return &columns[0].x; }
};

static_assert(sizeof(Vec3) == 12 && sizeof(Vec4) == 16 && sizeof(Mat4) == 64);

inline Vec3 operator+(const Vec3& a, const Vec3& b)
{
    return {a.x + b.x, a.y + b.y, a.z + b.z};
}
inline Vec3 operator-(const Vec3& a, const Vec3& b)
{
    return {a.x - b.x, a.y - b.y, a.z - b.z};
}
inline Vec3 operator*(const Vec3& a, const Vec3& b)
{
    return {a.x * b.x, a.y * b.y, a.z * b.z};
}
inline Vec3 operator/(const Vec3& a, const Vec3& b)
{
    return {a.x / b.x, a.y / b.y, a.z / b.z};
}
inline Vec3 operator*(const Vec3& v, float f)
{
    return {v.x * f, v.y * f, v.z * f};
}
inline Vec3& operator+=(Vec3& a, const Vec3& b)
{
    a = a + b;
    return a;
}
inline Vec3& operator-=(Vec3& a, const Vec3& b)
{
    a = a - b;
    return a;
}
inline bool operator==(const Vec3& a, const Vec3& b)
{
    return a.x == b.x && a.y == b.y && a.z == b.z;
}

inline Vec4 operator+(const Vec4& a, const Vec4& b)
{
    return {a.x + b.x, a.y + b.y, a.z + b.z, a.w + b.w};
}
inline Vec4 operator*(const Vec4& v, float f)
{
    return {v.x * f, v.y * f, v.z * f, v.w * f};
}
inline bool operator==(const Vec4& a, const Vec4& b)
{
    return a.x == b.x && a.y == b.y && a.z == b.z && a.w == b.w;
}

inline float Dot(const Vec3& a, const Vec3& b)
{
    return a.x * b.x + a.y * b.y + a.z * b.z;
}
inline Vec3 Cross(const Vec3& a, const Vec3& b)
{
    return {a.y * b.z - b.y * a.z, a.z * b.x - b.z * a.x, a.x * b.y - b.x * a.y};
}
inline float Length(const Vec3& v)
{
    return std::sqrt(Dot(v, v));
}
inline Vec3 Normalize(const Vec3& v)
{
    return v * (1.0f / std::sqrt(Dot(v, v)));
}

// The reciprocals of the unit direction from origin to centre, each step rounded to float in
// this order: d = centre - origin, s = (d.x² + d.y²) + d.z², k = 1 / sqrt(s), 1 / (d × k)
// per component. A zero component of d gives an infinity; origin == centre gives NaNs.
inline Vec3 InverseDirection(const Vec3& origin, const Vec3& centre)
{
    const Vec3 d = {centre.x - origin.x, centre.y - origin.y, centre.z - origin.z};
    float s = d.x * d.x + d.y * d.y;
    s = s + d.z * d.z;
    const float k = 1.0f / std::sqrt(s);
    return {1.0f / (d.x * k), 1.0f / (d.y * k), 1.0f / (d.z * k)};
}

// M × v: the columns weighted by v's components, summed left to right.
inline Vec4 operator*(const Mat4& m, const Vec4& v)
{
    return m.columns[0] * v.x + m.columns[1] * v.y + m.columns[2] * v.z + m.columns[3] * v.w;
}
// A × B: B is applied first.
Mat4 operator*(const Mat4& a, const Mat4& b);

// m × translation(v)
Mat4 Translate(const Mat4& m, const Vec3& v);
// m × scaling(v)
Mat4 Scale(const Mat4& m, const Vec3& v);
// m × rotation by angle (radians) about axis (any length, not zero)
Mat4 Rotate(const Mat4& m, float angle, const Vec3& axis);
// View matrix looking from eye at centre.
Mat4 LookAt(const Vec3& eye, const Vec3& centre, const Vec3& up);
// Perspective projection; fovy in radians, depth mapped to [-1, 1].
Mat4 Perspective(float fovy, float width, float height, float near, float far);
Mat4 Orthographic(float left, float right, float bottom, float top, float near, float far);

} // namespace Tmpl
