#version 330 core
// A point of the unit sphere mapped to clip space by the model-view-projection matrix.

in vec3 attrPosition;

layout(std140) uniform vertexUniforms
{
    mat4 modelViewProjection;
};

void main()
{
    gl_Position = modelViewProjection * vec4(attrPosition, 1.0);
}
