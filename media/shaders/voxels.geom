#version 330 core
// Expands each voxel point into a closed cube of half edge halfSize. Every face is one
// strip whose first triangle is counter-clockwise seen from outside, so back-face culling
// keeps the outer faces; faces are shaded by direction so the cubes read as solids.

layout(points) in;
layout(triangle_strip, max_vertices = 24) out;

layout(std140) uniform VertexUniforms
{
    mat4 viewProjection;
};

uniform float halfSize;

in vec3 vertexColor[];
out vec3 faceColor;

// n is the outward normal; u and v span the face with cross(u, v) == n.
void EmitFace(vec3 centre, vec3 n, vec3 u, vec3 v, float shade)
{
    vec3 color = vertexColor[0] * shade;
    vec3 middle = centre + n * halfSize;
    vec3 du = u * halfSize;
    vec3 dv = v * halfSize;
    faceColor = color;
    gl_Position = viewProjection * vec4(middle - du - dv, 1.0);
    EmitVertex();
    faceColor = color;
    gl_Position = viewProjection * vec4(middle + du - dv, 1.0);
    EmitVertex();
    faceColor = color;
    gl_Position = viewProjection * vec4(middle - du + dv, 1.0);
    EmitVertex();
    faceColor = color;
    gl_Position = viewProjection * vec4(middle + du + dv, 1.0);
    EmitVertex();
    EndPrimitive();
}

void main()
{
    vec3 c = gl_in[0].gl_Position.xyz;
    vec3 x = vec3(1.0, 0.0, 0.0);
    vec3 y = vec3(0.0, 1.0, 0.0);
    vec3 z = vec3(0.0, 0.0, 1.0);
    EmitFace(c, y, z, x, 1.0);
    EmitFace(c, x, y, z, 0.85);
    EmitFace(c, z, x, y, 0.7);
    EmitFace(c, -x, z, y, 0.6);
    EmitFace(c, -z, y, x, 0.5);
    EmitFace(c, -y, x, z, 0.4);
}
