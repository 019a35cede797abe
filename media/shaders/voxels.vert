#version 330 core
// One point per voxel: its centre in world units and its colour, passed on to the
// geometry stage, which builds the cube.

in vec3 attrPosition;
in vec3 attrColor;

out vec3 vertexColor;

void main()
{
    gl_Position = vec4(attrPosition, 1.0);
    vertexColor = attrColor;
}
