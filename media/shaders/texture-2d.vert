#version 330 core
// Text quad: the unit square taken to clip space by one matrix; the texture coordinate passes through.

layout(std140) uniform vertexUniforms
{
    mat4 transform;
};

in vec2 attrPosition;
in vec2 attrTextureCoordinate;

out vec2 textureCoordinate;

void main()
{
    textureCoordinate = attrTextureCoordinate;
    gl_Position = transform * vec4(attrPosition, 0.0, 1.0);
}
