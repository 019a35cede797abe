// The larger matrix operations: product, transforms and projections. Each formula keeps
// its operand order, so the same inputs give the same bits on every build.
#include "logic/Math.h"

#include "base/Assert.h"

namespace Tmpl
{

Mat4 operator*(const Mat4& a, const Mat4& b)
{
    Mat4 result;
    for (int j = 0; j < 4; ++j)
        result.columns[j] = a * b.columns[j];
    return result;
}

// Only the last column changes: it becomes m applied to the point v, so the move is made along m's
// own axes.
Mat4 Translate(const Mat4& m, const Vec3& v)
{
    Mat4 result = m;
    result.columns[3] = m.columns[0] * v.x + m.columns[1] * v.y + m.columns[2] * v.z + m.columns[3];
    return result;
}

Mat4 Scale(const Mat4& m, const Vec3& v)
{
    Mat4 result = m;
    result.columns[0] = m.columns[0] * v.x;
    result.columns[1] = m.columns[1] * v.y;
    result.columns[2] = m.columns[2] * v.z;
    return result;
}

Mat4 Rotate(const Mat4& m, float angle, const Vec3& axis)
{
    // A zero axis has no direction, and Normalize would divide by its zero length and give NaNs.
    VOXEL_ASSERT(axis.x != 0.0f || axis.y != 0.0f || axis.z != 0.0f, "a rotation axis is not zero");
    const float c = std::cos(angle);
    const float s = std::sin(angle);
    const float k = 1.0f - c;
    const Vec3 a = Normalize(axis);
    // Each r[j] is a column, the image of axis j. A quarter turn about z has c = 0, s = 1, k = 1,
    // so r[0] is about (0, 1, 0): x turns to y.
    const Vec3 r[3] = {
        {k * a.x * a.x + c, k * a.x * a.y + s * a.z, k * a.x * a.z - s * a.y},
        {k * a.y * a.x - s * a.z, k * a.y * a.y + c, k * a.y * a.z + s * a.x},
        {k * a.z * a.x + s * a.y, k * a.z * a.y - s * a.x, k * a.z * a.z + c},
    };
    Mat4 result = m;
    // Reads m, not result, whose earlier columns are already overwritten.
    for (int j = 0; j < 3; ++j)
        result.columns[j] = m.columns[0] * r[j].x + m.columns[1] * r[j].y + m.columns[2] * r[j].z;
    return result;
}

Mat4 LookAt(const Vec3& eye, const Vec3& centre, const Vec3& up)
{
    // An eye equal to centre, or an up parallel to f, leaves a zero vector to normalize and yields
    // NaNs.
    const Vec3 f = Normalize(centre - eye);
    const Vec3 s = Normalize(Cross(f, up));
    const Vec3 t = Cross(s, f);
    // The rows are s, t and -f, so a centre at distance d from the eye lands at z = -d.
    return Mat4({s.x, t.x, -f.x, 0.0f}, {s.y, t.y, -f.y, 0.0f}, {s.z, t.z, -f.z, 0.0f},
                {-Dot(s, eye), -Dot(t, eye), Dot(f, eye), 1.0f});
}

Mat4 Perspective(float fovy, float width, float height, float near, float far)
{
    const float g = std::cos(fovy * 0.5f) / std::sin(fovy * 0.5f);
    const float inverseDepth = -1.0f / (far - near);
    // Starts from zero because the identity would leave a 1 in the last w.
    Mat4 result(0.0f);
    result.columns[0].x = g * height / width;
    result.columns[1].y = g;
    // With near 1 and far 3 this is -2 and the offset below is -3: z = -1 gives -1 / 1 = -1, z =
    // -3 gives 3 / 3 = 1.
    result.columns[2].z = (near + far) * inverseDepth;
    result.columns[2].w = -1.0f;
    result.columns[3].z = (far * 2.0f * near) * inverseDepth;
    return result;
}

Mat4 Orthographic(float left, float right, float bottom, float top, float near, float far)
{
    Mat4 result;
    result.columns[0].x = 2.0f / (right - left);
    result.columns[1].y = 2.0f / (top - bottom);
    result.columns[2].z = -2.0f / (far - near);
    // With left 0 and right 4, x is scaled by 0.5 and shifted by -1, so 0 maps to -1 and 4 to 1.
    result.columns[3] = {(left + right) * (-1.0f / (right - left)), (bottom + top) * (-1.0f / (top - bottom)),
                         (near + far) * (-1.0f / (far - near)), 1.0f};
    return result;
}

} // namespace Tmpl
